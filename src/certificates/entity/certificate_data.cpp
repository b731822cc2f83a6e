/*
 * Holds one certificate as DER bytes, as a parsed object or as both, and derives one from the
 * other when asked. A record built from bytes puts off parsing until a getter runs, so malformed
 * DER surfaces there as a KAVROCertificateException and not in the constructor. The attribute
 * certificate stays cached after its first parse, while an X.509 certificate parsed from bytes is
 * cached only as long as a ParsedOnce lives. serialize() and deserialize() convert to and from the
 * stored form, and a record read back holds bytes only.
 */
#include "certificates/entity/certificate_data.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/control/kavro_exception.hpp"

namespace mervane::certificates::entity {

namespace {

constexpr const char* kDataCategory = "CertificateData";

// Logs the cause under the caller's text, then throws with the cause's what() appended to the
// message. Being noreturn, it lets the catch blocks of the getters end without a return value.
[[noreturn]] void raiseFromStorage(const ModelLog& log, const std::string& logText,
                                   const std::string& message, const std::exception& error) {
    log.diagnostic(common::control::Level::FINEST, kDataCategory, logText, &error);
    throw common::control::KAVROCertificateException(message + error.what());
}

}  // namespace

CertificateData::CertificateData(Bytes bytes, bool isCertificate) {
    if (isCertificate) {
        certificateBytes_ = std::move(bytes);
    } else {
        holderBytes_ = std::move(bytes);
    }
}

CertificateData::CertificateData(X509Ptr cert, AttributeCertificatePtr attributesCertificateHolder,
                                 ModelLog log)
    : cert_(std::move(cert)),
      attributesCertificateHolder_(std::move(attributesCertificateHolder)),
      log_(log) {
    // The attribute certificate is encoded right away, so a failure shows up at construction; the
    // X.509 certificate is encoded only in serialize().
    if (attributesCertificateHolder_) {
        try {
            holderBytes_ = certificate_object::encoded(*attributesCertificateHolder_);
        } catch (const std::exception& error) {
            raiseFromStorage(log_, "Failed to read byte from  Attribute Certificate",
                             "Error while reading attribute certificate's bytes: ", error);
        }
    }
}

X509Ptr CertificateData::getCert() const {
    if (cert_) return cert_;
    if (!certificateBytes_) return nullptr;
    if (parsed_.parsed) return parsed_.parsed;
    // Parsed on every call unless a ParsedOnce holds it: the bytes stay the only source of truth.
    try {
        auto parsed = certificate_object::parseX509(*certificateBytes_);
        // The copy is kept only while a holder is counted, because the last ParsedOnce is what
        // drops it again.
        if (parsed_.holders > 0) parsed_.parsed = parsed;
        return parsed;
    } catch (const std::exception& error) {
        raiseFromStorage(log_, "Failed to construct Certificate X509",
                         "Error while reading certificate from storage: ", error);
    }
}

// The guard keeps a plain pointer, so the data has to outlive it. For null or another RawData
// class the cast gives null and the guard does nothing.
CertificateData::ParsedOnce::ParsedOnce(const RawData* data)
    : data_(dynamic_cast<const CertificateData*>(data)) {
    if (data_) ++data_->parsed_.holders;
}

CertificateData::ParsedOnce::~ParsedOnce() {
    // Guards may nest: with two alive the count falls from 2 to 1 to 0, and the parsed copy goes
    // at 0.
    if (data_ && --data_->parsed_.holders == 0) data_->parsed_.parsed.reset();
}

AttributeCertificatePtr CertificateData::getAttributesCertificateHolder() const {
    if (attributesCertificateHolder_) return attributesCertificateHolder_;
    if (!holderBytes_) return nullptr;
    try {
        attributesCertificateHolder_ = certificate_object::parseAttributeCertificate(*holderBytes_);
    } catch (const std::exception& error) {
        raiseFromStorage(log_, "Failed to construct Attribute Certificate",
                         "Error while reading attribute certificate from storage: ", error);
    }
    return attributesCertificateHolder_;
}

CertificateObjectPtr CertificateData::getExisting() const {
    // True when exactly one of the two X.509 sources is set. A default-constructed record has
    // neither, so it goes on to the attribute getter, which returns null.
    if (static_cast<bool>(cert_) != certificateBytes_.has_value()) return getCert();
    return getAttributesCertificateHolder();
}

bool CertificateData::isCertificate() const { return cert_ || certificateBytes_; }

std::optional<Bytes> CertificateData::getOriginalBytes() const {
    if (certificateBytes_) return certificateBytes_;
    return holderBytes_;
}

namespace {
constexpr std::uint8_t kMagic[4] = {'M', 'C', 'D', 0x01};
constexpr std::uint8_t kKindX509 = 0x01;
constexpr std::uint8_t kKindAttribute = 0x02;
constexpr std::uint8_t kKindNone = 0x00;
}  // namespace

Bytes CertificateData::serialize() const {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    std::optional<Bytes> bytes;
    std::uint8_t kind = kKindNone;
    if (certificateBytes_) {
        kind = kKindX509;
        bytes = certificateBytes_;
    } else if (cert_) {
        kind = kKindX509;
        bytes = certificate_object::encoded(*cert_);
    } else if (holderBytes_) {
        kind = kKindAttribute;
        bytes = holderBytes_;
    }
    out.push_back(kind);
    const std::size_t size = bytes ? bytes->size() : 0;
    if (size > 0xFFFFFFFFu) throw std::invalid_argument("certificate data too large");
    // The highest byte goes first: 300 bytes of DER give 00 00 01 2C and a record of 309 bytes.
    // The check above keeps the size within these four bytes.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
    return out;
}

CertificateData CertificateData::deserialize(const Bytes& stored) {
    // The size test has to come first, since the comparison reads four bytes and the header fields
    // below reach index 8.
    if (stored.size() < 9 || !std::equal(std::begin(kMagic), std::end(kMagic), stored.begin())) {
        throw std::invalid_argument("not a stored certificate data record");
    }
    const std::uint8_t kind = stored[4];
    std::size_t size = 0;
    for (int i = 5; i < 9; ++i) size = (size << 8) | stored[static_cast<std::size_t>(i)];
    // Rejects a truncated record as well as one with trailing bytes. The DER itself is not parsed
    // here.
    if (stored.size() - 9 != size) throw std::invalid_argument("stored certificate data has a wrong length");
    Bytes bytes(stored.begin() + 9, stored.end());
    switch (kind) {
        case kKindX509:
            return CertificateData(std::move(bytes), true);
        case kKindAttribute:
            return CertificateData(std::move(bytes), false);
        case kKindNone:
            if (size == 0) return CertificateData();
            break;
        default:
            break;
    }
    throw std::invalid_argument("stored certificate data has an unknown kind");
}

}  // namespace mervane::certificates::entity
