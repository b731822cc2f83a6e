/*
 * Keeps audit records in an encrypted file beside the store until the journal is emptied or
 * removed. Opening reads or writes a header with a salt, derives the journal's key from the
 * store's key and that salt, and hands both to the object with the descriptor. Appending seals one
 * record with its sequence number and adds it at the end; reading back decrypts from the header on
 * and stops at the first entry that is cut short or does not verify. Emptying keeps the header, so
 * the derived key stays valid, while removing closes the descriptor and ends the object's use.
 */
#include "logs/log_journal.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mervane::logs {

namespace {

// These sizes are the layout of the file: a header of 4 + 16 = 20 bytes, then the entries.
// Changing one makes existing journals unreadable unless the magic changes with it, and a changed
// magic makes open() start such a file afresh.
constexpr std::string_view kMagic = "MVJ1";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHeaderBytes = kMagic.size() + kSaltBytes;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Sequence (8), sealed length (4), nonce.
constexpr std::size_t kEntryHeadBytes = 8 + 4 + kNonceBytes;
// A sealed text longer than this is no entry of ours (a damaged length).
constexpr std::uint32_t kMostSealedBytes = 64u << 20;

// Frees the context on each way out, as append() can throw and entries() can leave its loop
// midway. The constructor throws on null, so users need not check ctx; KdfContext and Kdf below
// leave that check to deriveKey.
struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {
        if (!ctx) throw std::runtime_error("the journal's cipher cannot be set up");
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

struct KdfContext {
    explicit KdfContext(EVP_KDF* kdf) : ctx(EVP_KDF_CTX_new(kdf)) {}
    ~KdfContext() { EVP_KDF_CTX_free(ctx); }
    KdfContext(const KdfContext&) = delete;
    KdfContext& operator=(const KdfContext&) = delete;
    EVP_KDF_CTX* ctx;
};

struct Kdf {
    Kdf() : kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr)) {}
    ~Kdf() { EVP_KDF_free(kdf); }
    Kdf(const Kdf&) = delete;
    Kdf& operator=(const Kdf&) = delete;
    EVP_KDF* kdf;
};

// The store's key is a random text of the program's own; HKDF spreads it over the journal's key.
common::control::Secret deriveKey(std::string_view key, const std::string& salt) {
    // Declared before the context, so that it is destroyed after it.
    Kdf kdf;
    if (!kdf.kdf) throw std::runtime_error("HKDF is not available");
    KdfContext context(kdf.kdf);
    if (!context.ctx) throw std::runtime_error("HKDF cannot be set up");
    static constexpr char kInfo[] = "mervane audit journal";
    // The OSSL_PARAM constructors take pointers to non-const data, hence the copies. They must
    // live until EVP_KDF_derive has returned, because params only points at them.
    std::string digest = "SHA256";
    std::string secret(key);
    std::string saltCopy(salt);
    std::string info(kInfo);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), saltCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    common::control::Secret derived(32);
    const int rc = EVP_KDF_derive(context.ctx, derived.data(), 32, params);
    // The copy of the key is overwritten before the result is looked at, so the path that throws
    // does it too.
    std::fill(secret.begin(), secret.end(), '\0');
    if (rc != 1) throw std::runtime_error("the journal's key cannot be derived");
    return derived;
}

// Lowest byte first, whatever the byte order of the machine: 300 in 4 bytes becomes 2C 01 00 00.
void putLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The cast to unsigned char matters where char is signed: a byte FF would otherwise widen to a
// value with all upper bits set and spoil the bytes above it.
std::uint64_t getLittle(const char* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

// Goes on after a short write and tries again when a signal interrupts. A result of 0 counts as
// failure, since repeating it could loop forever. On false, part of the data may already be in the
// file.
bool writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(descriptor, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads with pread at an offset of its own, so the descriptor's position is not moved. The whole
// file is held in memory.
std::string readAll(int descriptor) {
    std::string content;
    std::array<char, 64 * 1024> buffer{};
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("the audit journal cannot be read");
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return content;
}

}  // namespace

// The suffix goes after the full name, extension included: "logs.db" gives "logs.db-pending" in
// the same folder.
std::filesystem::path AuditJournal::fileOf(const std::filesystem::path& storeFile) {
    return storeFile.string() + "-pending";
}

std::unique_ptr<AuditJournal> AuditJournal::open(const std::filesystem::path& storeFile,
                                                 std::string_view key) {
    const auto file = fileOf(storeFile);
    // With O_APPEND each write lands at the current end, also after the file was truncated. The
    // mode given here applies only to a file that is created; the fchmod below brings an existing
    // one to the same rights.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0) throw std::runtime_error("the audit journal " + file.string() + " cannot be opened");
    // A journal that could not be opened leaves no empty file behind (a disk without room for
    // its header, for one).
    struct Close {
        // Owns the descriptor until keep is set. The path is held by reference, so the local
        // variable it names has to outlive this object.
        int descriptor;
        const std::filesystem::path& file;
        bool keep = false;
        ~Close() {
            if (keep) return;
            // Only a file of 0 bytes is deleted. If 7 bytes of the header were written before the
            // failure, the file stays, and the next open() finds a short header and starts afresh.
            struct stat status {};
            if (::fstat(descriptor, &status) == 0 && status.st_size == 0) ::unlink(file.c_str());
            ::close(descriptor);
        }
    } closeOnFailure{descriptor, file};
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    std::string header = readAll(descriptor).substr(0, kHeaderBytes);
    std::string salt;
    std::uint64_t size = 0;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0) size = static_cast<std::uint64_t>(status.st_size);
    // The stored salt has to be used again, because only the same key and salt give the journal
    // key that the existing entries were sealed with.
    if (header.size() == kHeaderBytes && header.compare(0, kMagic.size(), kMagic) == 0) {
        salt = header.substr(kMagic.size());
    } else {
        // Empty, or no journal of ours: started afresh.
        if (::ftruncate(descriptor, 0) != 0)
            throw std::runtime_error("the audit journal " + file.string() + " cannot be written");
        salt.resize(kSaltBytes);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
            throw std::runtime_error("no random salt for the audit journal");
        header = std::string(kMagic) + salt;
        if (!writeAll(descriptor, header.data(), header.size()))
            throw std::runtime_error("the audit journal " + file.string() + " cannot be written");
        size = header.size();
    }
    auto derived = deriveKey(key, salt);
    Cipher cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher) throw std::runtime_error("the journal's cipher cannot be set up");
    // From here the descriptor passes to the AuditJournal, whose destructor or remove() closes it.
    closeOnFailure.keep = true;
    return std::unique_ptr<AuditJournal>(
        new AuditJournal(file, descriptor, std::move(salt), std::move(derived), size, std::move(cipher)));
}

void AuditJournal::CipherFree::operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }

AuditJournal::AuditJournal(std::filesystem::path file, int descriptor, std::string salt,
                           common::control::Secret key, std::uint64_t size, Cipher cipher)
    : file_(std::move(file)),
      descriptor_(descriptor),
      salt_(std::move(salt)),
      key_(std::move(key)),
      size_(size),
      cipher_(std::move(cipher)) {}

AuditJournal::~AuditJournal() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Builds the whole entry in memory first: sequence, sealed length, nonce, encrypted text, tag. A
// text of 100 bytes has a sealed length of 116 and takes 24 + 116 = 140 bytes. Throws when the
// journal was removed or a step fails.
void AuditJournal::append(std::uint64_t sequence, std::string_view text) {
    if (descriptor_ < 0) throw std::runtime_error("the audit journal is closed");
    // The same limit as in entries(): a longer record could be written, but reading would stop at
    // it. It also keeps the length within the 32 bits stored and the int that OpenSSL takes.
    if (text.size() + kTagBytes > kMostSealedBytes)
        throw std::runtime_error("an audit record is too long for the journal");
    const auto sealedSize = static_cast<std::uint32_t>(text.size() + kTagBytes);
    std::string entry;
    entry.reserve(kEntryHeadBytes + sealedSize);
    putLittle(entry, sequence, 8);
    putLittle(entry, sealedSize, 4);
    // GCM must not see a nonce twice under one key, and the key stays the same for the life of the
    // file, even across reset(). So each entry draws a new one.
    std::array<unsigned char, kNonceBytes> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        throw std::runtime_error("no random nonce for the audit journal");
    entry.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    const std::size_t at = entry.size();
    entry.resize(at + sealedSize);
    auto* out = reinterpret_cast<unsigned char*>(entry.data() + at);
    CipherContext cipher;
    int length = 0;
    // The order counts: first the cipher, then the nonce length, then key and nonce, which are
    // read by that length. Each step runs only if the ones before it succeeded.
    int ok = EVP_EncryptInit_ex(cipher.ctx, cipher_.get(), nullptr, nullptr, nullptr);
    ok =
        ok && EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr);
    ok = ok && EVP_EncryptInit_ex(cipher.ctx, nullptr, nullptr, key_.data(), nonce.data());
    // The sequence and the length are authenticated with the text.
    ok = ok && EVP_EncryptUpdate(cipher.ctx, nullptr, &length,
                                 reinterpret_cast<const unsigned char*>(entry.data()), 12);
    ok =
        ok && EVP_EncryptUpdate(cipher.ctx, out, &length, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
    int finalLength = 0;
    // GCM does not pad, so the encrypted text is as long as the plain one and this adds no bytes.
    // The tag can be fetched only after it, and goes right behind the text.
    ok = ok && EVP_EncryptFinal_ex(cipher.ctx, out + length, &finalLength);
    ok = ok && EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                   out + text.size());
    if (!ok) throw std::runtime_error("an audit record cannot be sealed for the journal");
    // One write: an entry is in the file whole or, after a kill during the write, cut short.
    if (!writeAll(descriptor_, entry.data(), entry.size()))
        throw std::runtime_error("the audit journal " + file_.string() + " cannot be written");
    // Counted only once the whole entry is written.
    size_ += entry.size();
}

// Returns the entries in file order up to the first that cannot be used; what follows is not
// tried. With two entries of 140 bytes and 50 bytes of a third, the third starts at 300 and would
// end at 440, past the 350 there are, so two are returned. With a different key the first entry
// already fails and the list is empty.
std::vector<AuditJournal::Entry> AuditJournal::entries() const {
    std::vector<Entry> entries;
    if (descriptor_ < 0) return entries;
    const std::string content = readAll(descriptor_);
    std::size_t at = kHeaderBytes;
    while (at + kEntryHeadBytes <= content.size()) {
        const char* head = content.data() + at;
        const std::uint64_t sequence = getLittle(head, 8);
        const auto sealedSize = static_cast<std::uint32_t>(getLittle(head + 8, 4));
        // Checked before the subtraction below, which would wrap around for a length under 16, and
        // before memory is reserved for a damaged length.
        if (sealedSize < kTagBytes || sealedSize > kMostSealedBytes) break;
        if (at + kEntryHeadBytes + sealedSize > content.size()) break;
        const auto* nonce = reinterpret_cast<const unsigned char*>(head + 12);
        const auto* sealed = reinterpret_cast<const unsigned char*>(head + kEntryHeadBytes);
        const std::size_t textSize = sealedSize - kTagBytes;
        std::string text(textSize, '\0');
        CipherContext cipher;
        int length = 0;
        // The tag is copied because the control call takes a pointer to non-const data.
        std::array<unsigned char, kTagBytes> tag{};
        std::memcpy(tag.data(), sealed + textSize, kTagBytes);
        int ok = EVP_DecryptInit_ex(cipher.ctx, cipher_.get(), nullptr, nullptr, nullptr);
        ok = ok &&
             EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr);
        ok = ok && EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, key_.bytes().data(), nonce);
        // The same 12 bytes as in append(), sequence and length, so a change to either makes the
        // final step fail.
        ok = ok && EVP_DecryptUpdate(cipher.ctx, nullptr, &length,
                                     reinterpret_cast<const unsigned char*>(head), 12);
        ok = ok && EVP_DecryptUpdate(cipher.ctx, reinterpret_cast<unsigned char*>(text.data()), &length,
                                     sealed, static_cast<int>(textSize));
        ok = ok &&
             EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data());
        int finalLength = 0;
        // The text was decrypted before this, but counts only now that the tag is verified. On
        // failure it is dropped with the loop.
        ok = ok && EVP_DecryptFinal_ex(cipher.ctx, reinterpret_cast<unsigned char*>(text.data()) + length,
                                       &finalLength) == 1;
        if (!ok) break;
        entries.push_back({sequence, std::move(text)});
        at += kEntryHeadBytes + sealedSize;
    }
    return entries;
}

// Cuts the file back to its 20 bytes of header. The salt stays, so key_ still fits, and the next
// append() starts at byte 20. After remove() this does nothing, where append() throws.
void AuditJournal::reset() {
    if (descriptor_ < 0) return;
    if (::ftruncate(descriptor_, static_cast<off_t>(kHeaderBytes)) != 0)
        throw std::runtime_error("the audit journal " + file_.string() + " cannot be emptied");
    size_ = kHeaderBytes;
}

void AuditJournal::remove() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    // Keeps the destructor from closing the number again, which might by then belong to another
    // file. It also marks the journal as closed for the other methods.
    descriptor_ = -1;
    std::error_code ignored;
    // Failure to delete is not reported; the journal is closed either way.
    std::filesystem::remove(file_, ignored);
}

}  // namespace mervane::logs
