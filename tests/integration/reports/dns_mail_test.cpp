// SPF and DMARC through c-ares against a DNS stub on loopback.
#include "reports/audit/dns_mail.hpp"

#include <gtest/gtest.h>

#include "support/dns_stub_server.hpp"

namespace korvessa::reports {
namespace {

using korvessa::testing::DnsStubServer;
using Kind = DnsStubServer::Kind;

// Runs the real resolver against an in-process stub server and checks two layers: which outcome a
// single TXT lookup gives, and how collect_dns turns such outcomes into SPF and DMARC flags. Each
// test loads its answers into the stub, builds a resolver pointed at the stub's address and
// compares the results. A name without an answer set counts as having no records. Several tests
// also compare the list of questions the stub received, which pins the order of lookups and proves
// that no extra name was asked.
class DnsMail : public ::testing::Test {
   protected:
    std::unique_ptr<DnsResolver> resolver() {
        DnsResolverOptions options;
        options.servers = stub.address();
        options.timeout = std::chrono::milliseconds(150);  // the stub's silent names
        // A second try would repeat a dropped question and break the exact question lists.
        options.tries = 1;
        options.search_domains = std::vector<std::string>{};
        auto r = DnsResolver::create(options);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return std::move(*r);
    }
    // The outer list holds records, the inner one the strings of a single record, which the
    // resolver joins without a separator.
    static DnsStubServer::Answer txt(std::vector<std::vector<std::string>> records) {
        return {Kind::txt, std::move(records)};
    }
    DnsStubServer stub;
};

TEST_F(DnsMail, Outcomes) {
    stub.set("shop.example.com", txt({{"google-site-verification=abc"}}));
    stub.set("joined.example.com", txt({{"v=sp", "f1 -all"}, {"other"}}));
    stub.set("bad.example.com", txt({{"\xff\xfe"}}));
    stub.set("nodata.example.com", {Kind::nodata, {}});
    stub.set("fail.example.com", {Kind::servfail, {}});
    stub.set("slow.example.com", {Kind::drop, {}});
    auto r = resolver();

    auto records = r->lookup_txt("joined.example.com");
    ASSERT_TRUE(std::holds_alternative<TxtLookupOutcome::Records>(records.value));
    EXPECT_EQ(std::get<TxtLookupOutcome::Records>(records.value).texts,
              (std::vector<std::string>{"v=spf1 -all", "other"}));

    auto invalid = r->lookup_txt("bad.example.com");  // not UTF-8: left out
    ASSERT_TRUE(std::holds_alternative<TxtLookupOutcome::Records>(invalid.value));
    EXPECT_TRUE(std::get<TxtLookupOutcome::Records>(invalid.value).texts.empty());

    // This name was never set; it must read the same as one that exists without TXT data.
    EXPECT_TRUE(
        std::holds_alternative<TxtLookupOutcome::NoRecords>(r->lookup_txt("missing.example.com").value));
    EXPECT_TRUE(
        std::holds_alternative<TxtLookupOutcome::NoRecords>(r->lookup_txt("nodata.example.com").value));
    EXPECT_TRUE(std::holds_alternative<TxtLookupOutcome::Failed>(r->lookup_txt("fail.example.com").value));
    EXPECT_TRUE(std::holds_alternative<TxtLookupOutcome::Failed>(r->lookup_txt("slow.example.com").value));
}

TEST_F(DnsMail, ParentFallbackOnlyWhenTheNameHasNoTxt) {
    // Leading blanks and upper case must not keep the record from counting as SPF.
    stub.set("example.com", txt({{"  V=SPF1 include:_spf.example.net ~all"}}));
    stub.set("_dmarc.example.com", txt({{"v=DMARC1; p=none"}}));
    auto r = resolver();
    auto out = collect_dns(*r, " www.example.com. ", "2026-01-01T00:00:00Z");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (DnsMailRecords{true, true}));
    // The blanks and the final dot of the input are gone, and each parent is asked right after its
    // own child.
    EXPECT_EQ(stub.questions(), (std::vector<std::string>{"www.example.com", "example.com",
                                                          "_dmarc.www.example.com", "_dmarc.example.com"}));
}

TEST_F(DnsMail, OtherTxtRecordsStopTheFallback) {
    stub.set("shop.example.com", txt({{"google-site-verification=abc"}}));
    stub.set("example.com", txt({{"v=spf1 -all"}}));
    auto r = resolver();
    auto out = collect_dns(*r, "shop.example.com", "t");
    ASSERT_TRUE(out);
    // The parent does publish SPF, but the unrelated TXT record on the child already ends the
    // search, so the answer is no.
    EXPECT_EQ(out->spf, std::optional<bool>(false));
    EXPECT_EQ(out->dmarc, std::optional<bool>(false));  // nothing anywhere: no, not absent
}

TEST_F(DnsMail, FailedLookupIsAbsentAndNotFollowedByTheParent) {
    stub.set("slow.example.com", {Kind::drop, {}});
    stub.set("_dmarc.slow.example.com", txt({{"v=DMARC1; p=reject"}}));
    auto r = resolver();
    auto out = collect_dns(*r, "slow.example.com", "t");
    ASSERT_TRUE(out);
    // Absent means unknown, which differs from a definite false; the DMARC lookup still runs after
    // the timeout.
    EXPECT_EQ(out->spf, std::nullopt);
    EXPECT_EQ(out->dmarc, std::optional<bool>(true));
    EXPECT_EQ(stub.questions(), (std::vector<std::string>{"slow.example.com", "_dmarc.slow.example.com"}));
}

TEST_F(DnsMail, TwoLabelsNeverAskAParentAndEmptyNamesAreRefused) {
    auto r = resolver();
    auto out = collect_dns(*r, "example.org", "t");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (DnsMailRecords{false, false}));
    // The parent of example.org would be the bare "org", which is not asked.
    EXPECT_EQ(stub.questions(), (std::vector<std::string>{"example.org", "_dmarc.example.org"}));

    auto empty = collect_dns(*r, " ... ", "t");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "invalid input: DNS collection requires a non-empty domain");
}

}  // namespace
}  // namespace korvessa::reports
