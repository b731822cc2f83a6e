// How the non-VSM ECU download matches stored certificates with the backend's identifiers, and
// how it cuts the identifiers into chunks.

#include <gtest/gtest.h>

#include "certificates/control/chain/mervane_certificates_configuration.hpp"
#include "certificates/update/task/download_non_vsm_ecu_certificate_task.hpp"

namespace mervane::certificates::update::task::test {
namespace {

using Task = MervaneDownloadNonVsmECUCertificateTask;

// Builds the stored side of a comparison. The unique ids are one comma-separated string here,
// while the backend sends a list, and the subject keeps its "CN=" prefix.
entity::MervaneCertificatePtr ecu(std::string ski, std::string subject, std::optional<std::string> ids) {
    auto c = std::make_shared<entity::MervaneCertificate>();
    c->store.storedType = entity::CertificateType::ECU_CERTIFICATE;
    c->x509.storedSubjectKeyIdentifier = std::move(ski);
    c->x509.subject = std::move(subject);
    c->extensions.uniqueECUID = std::move(ids);
    return c;
}

// Builds the backend's side: the subject is the bare name without "CN=", and the ids may be a
// list, an empty list or absent.
NonVsmIdentifier identifier(std::string ski, std::string cn, std::optional<std::vector<std::string>> ids) {
    NonVsmIdentifier i;
    i.subjectKeyIdentifier = std::move(ski);
    i.subject = std::move(cn);
    i.ecuUniqueIds = std::move(ids);
    return i;
}

// Two records are equal when key identifier, subject and ids all agree, each under its own rule.
// "0A-BC-DE" equals "0abcde" because dashes and letter case do not count. The subject "CN=ECU 1"
// equals "ECU 1" but not "ecu 1". The ids " A , B C" become A and BC and match in either order,
// but repeats count, so "A,A" differs from a single A.
TEST(NonVsmMatching, EcuEqualsTable) {
    struct Row {
        const char* why;
        entity::MervaneCertificatePtr stored;
        NonVsmIdentifier received;
        bool equal;
    };
    const std::vector<Row> rows = {
        {"the stored form of the key identifier against the backend's", ecu("0A-BC-DE", "CN=ECU 1", "A"),
         identifier("0abcde", "ECU 1", std::vector<std::string>{"A"}), true},
        {"key identifiers ignore letter case", ecu("0a-bc-de", "CN=ECU 1", "A"),
         identifier("0ABCDE", "ECU 1", std::vector<std::string>{"A"}), true},
        {"unique ids in another order, with a blank after the comma", ecu("0A", "CN=ECU 1", "B, A"),
         identifier("0a", "ECU 1", std::vector<std::string>{"A", "B"}), true},
        {"every blank of the stored ids goes", ecu("0A", "CN=ECU 1", " A , B C"),
         identifier("0a", "ECU 1", std::vector<std::string>{"BC", "A"}), true},
        {"the subject is compared exactly after CN= is dropped", ecu("0A", "CN=ECU 1", "A"),
         identifier("0a", "ecu 1", std::vector<std::string>{"A"}), false},
        {"another key", ecu("0A", "CN=ECU 1", "A"), identifier("0b", "ECU 1", std::vector<std::string>{"A"}),
         false},
        {"one id missing", ecu("0A", "CN=ECU 1", "A,B"),
         identifier("0a", "ECU 1", std::vector<std::string>{"A"}), false},
        {"the same id twice is not the same list", ecu("0A", "CN=ECU 1", "A,A"),
         identifier("0a", "ECU 1", std::vector<std::string>{"A"}), false},
        {"no stored ids and an empty list", ecu("0A", "CN=ECU 1", std::nullopt),
         identifier("0a", "ECU 1", std::vector<std::string>{}), true},
        {"no list at all counts as empty", ecu("0A", "CN=ECU 1", ""), identifier("0a", "ECU 1", std::nullopt),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The received identifier goes first and the stored certificate second.
        EXPECT_EQ(Task::ecuEquals(row.received, *row.stored), row.equal);
    }
}

// The number of rounds is the count divided by the limit, rounded up, but at least one: 45 by 20
// gives 20, 20 and 5, and 40 by 20 gives two full chunks with no empty third. With no identifiers
// there is still one round with an empty chunk.
TEST(NonVsmMatching, ChunksTable) {
    struct Row {
        std::size_t identifiers;
        int limit;
        // Expected chunk sizes in order; the length of this list is also the expected number of
        // rounds.
        std::vector<std::size_t> chunks;
    };
    const std::vector<Row> rows = {
        {0, 20, {0}},          {1, 20, {1}},      {20, 20, {20}},     {21, 20, {20, 1}},
        {45, 20, {20, 20, 5}}, {3, 1, {1, 1, 1}}, {40, 20, {20, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.identifiers) + " by " + std::to_string(row.limit));
        std::vector<NonVsmIdentifier> ids;
        // Each identifier carries its position as key identifier, so the check below can tell
        // whether one was skipped, repeated or moved.
        for (std::size_t i = 0; i < row.identifiers; ++i)
            ids.push_back(identifier(std::to_string(i), "ECU", std::vector<std::string>{}));
        const int iterations = Task::getNumberOfIterations(ids.size(), row.limit);
        std::vector<std::size_t> sizes;
        std::vector<std::string> order;
        // The two functions have to agree: chunk indexes start at 0 and end one below the number
        // of rounds.
        for (int i = 0; i < iterations; ++i) {
            const auto chunk = Task::getNextChunk(ids, i, row.limit);
            sizes.push_back(chunk.size());
            for (const auto& c : chunk) order.push_back(*c.subjectKeyIdentifier);
        }
        EXPECT_EQ(sizes, row.chunks);
        // Right sizes alone would not reveal a chunk cut at the wrong offset, so the joined chunks
        // are compared with the input as well.
        ASSERT_EQ(order.size(), ids.size()) << "every identifier once, in order";
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], std::to_string(i));
    }
}

// Answers whether a certificate is known from the mark on the certificate itself. The updating
// methods change nothing, so matching depends only on the marks a test sets.
class KnownByMark : public control::chain::IPkiKnownHandler {
public:
    bool isPKIKnown(const entity::Certificate& certificate) const override {
        return entity::isPkiKnown(certificate);
    }
    entity::MervaneCertificatePtr updateBackendPkiKnown(entity::MervaneCertificatePtr c) override {
        return c;
    }
    bool updateBackendPkiKnownOnIdentical(const entity::MervaneCertificate&) override { return false; }
    void updatePkiKnownForAllUnknownBackends(const std::vector<entity::ImportResult>&) override {}
};

// Of five stored certificates only "01" is unreceived: its backend is marked known and the backend
// did not send it. "02" was received, "03" hangs under a backend marked unknown, "04" under one
// without a mark, which does not count as known, and "05" has no parent.
TEST(NonVsmMatching, OnlyCertificatesUnderAKnownBackendAreUnreceived) {
    auto backend = [](std::optional<bool> known) {
        auto b = std::make_shared<entity::MervaneCertificate>();
        b->store.storedType = entity::CertificateType::BACKEND_CA_CERTIFICATE;
        b->workstation.pkiKnown = known;
        return b;
    };
    const auto known = backend(true), unknown = backend(false), unmarked = backend(std::nullopt);
    auto under = [](const entity::MervaneCertificatePtr& parent, std::string ski) {
        auto c = ecu(std::move(ski), "CN=ECU", "A");
        c->setParent(parent);
        return c;
    };
    const std::vector<entity::CertificatePtr> stored = {under(known, "01"), under(known, "02"),
                                                        under(unknown, "03"), under(unmarked, "04"),
                                                        ecu("05", "CN=ECU", "A")};
    // Agrees with the stored "02" in key identifier, subject and ids, so that certificate counts
    // as received.
    const std::vector<NonVsmIdentifier> received = {identifier("02", "ECU", std::vector<std::string>{"A"})};
    const auto matching = Task::match(stored, received, KnownByMark());
    ASSERT_EQ(matching.unreceived.size(), 1u);
    EXPECT_EQ(matching.unreceived[0]->getSubjectKeyIdentifier(), std::optional<std::string>("01"));
    // This list is wider than the unreceived one: it also holds certificates whose backend is
    // unknown or missing.
    EXPECT_EQ(matching.stored.size(), 5u) << "every stored certificate spares its identifier a request";
}

}  // namespace
}  // namespace mervane::certificates::update::task::test
