// Decoding one page of 100 expanded balance transactions (the sales listing of a reporting
// period), beside a plain JSON parse of the same bytes, to show what the record decoding and the
// tolerant source walk add on top of parsing.
#include <QByteArray>

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "stripe/StripeBalanceTransaction.h"

namespace {

// A charge as the expanded sales listing returns it: the source charge with its invoice expanded.
nlohmann::json expandedTransaction(int index) {
    // The amounts agree with each other: 1999 less the fee of 88 leaves the net of 1911. The
    // invoice's own "subscription" is null and the id sits under "parent", so a reader that wants
    // it has to go through "subscription_details". The literal is parsed anew on each call, and
    // malformed text would throw here, before any timing starts.
    nlohmann::json transaction = nlohmann::json::parse(R"({
        "object": "balance_transaction", "amount": 1999, "available_on": 1700172800,
        "balance_type": "payments", "created": 1700000000, "currency": "usd",
        "description": "Subscription update", "exchange_rate": null, "fee": 88,
        "fee_details": [{"amount": 88, "application": null, "currency": "usd",
                         "description": "Stripe processing fees", "type": "stripe_fee"}],
        "net": 1911, "reporting_category": "charge", "status": "available", "type": "charge",
        "source": {
            "object": "charge", "amount": 1999, "amount_captured": 1999, "amount_refunded": 0,
            "balance_transaction": "txn_placeholder", "captured": true, "created": 1700000000,
            "currency": "usd", "customer": "cus_QXg1o8vcGmoR32",
            "description": "Subscription update", "livemode": true, "paid": true,
            "payment_intent": "pi_3PgafyB7WZ01zgkW0abc", "status": "succeeded",
            "billing_details": {"address": {"city": null, "country": "US", "line1": null,
                                            "line2": null, "postal_code": "94107",
                                            "state": null},
                                "email": "buyer@example.com", "name": "Jenny Rosen",
                                "phone": null},
            "payment_method_details": {"card": {"brand": "visa", "country": "US",
                                                "exp_month": 8, "exp_year": 2030,
                                                "funding": "credit", "last4": "4242"},
                                       "type": "card"},
            "invoice": {
                "object": "invoice", "id": "in_1Pgc6tB7WZ01zgkWu9fdqL6I",
                "amount_due": 1999, "amount_paid": 1999, "currency": "usd",
                "customer": "cus_QXg1o8vcGmoR32", "status": "paid",
                "subscription": null,
                "parent": {"type": "subscription_details",
                           "subscription_details": {"metadata": {},
                                                    "subscription": "sub_1Pgc6rB7WZ01zgkW"}}
            }
        }
    })");
    // Gives each record its own ids and creation time, so index 7 yields an id ending in "zgkW7"
    // and a created of 1700000007. The source's created and its invoice stay the same in all
    // records.
    const std::string suffix = std::to_string(index);
    transaction["id"] = "txn_1PgaxNB7WZ01zgkW" + suffix;
    transaction["source"]["id"] = "ch_1PgafuB7WZ01zgkW" + suffix;
    transaction["created"] = 1700000000 + index;
    return transaction;
}

// Both benchmarks call this before their timed loop, so building the page costs them nothing and
// they work on identical bytes.
QByteArray pageOf100() {
    // nlohmann turns the braces into an object because each entry is a pair that starts with a
    // string. "data" starts as an explicit empty array for the loop to append to.
    nlohmann::json page{{"object", "list"},
                        {"has_more", true},
                        {"url", "/v1/balance_transactions"},
                        {"data", nlohmann::json::array()}};
    for (int index = 0; index < 100; ++index) {
        page["data"].push_back(expandedTransaction(index));
    }
    // dump() without an indent writes compact JSON, so the layout of the literal above adds
    // nothing to the measured size.
    return QByteArray::fromStdString(page.dump());
}

void BM_StripeDecodeExpandedTransactionPage(benchmark::State& state) {
    const QByteArray body = pageOf100();
    for (auto _ : state) {
        auto page = vk::decodeStripeList<vk::StripeBalanceTransaction>(body);
        // The 100 must match the loop bound in pageOf100(). SkipWithError only marks the run as
        // failed and does not leave the loop, hence the break.
        if (!page || page->data.size() != 100) {
            state.SkipWithError("page did not decode");
            break;
        }
        // Keeps the optimizer from dropping a result that is otherwise hardly used.
        benchmark::DoNotOptimize(page);
    }
    // Widened to 64 bits before multiplying. Totals cover all iterations: 1000 passes count as
    // 100000 items.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_StripeDecodeExpandedTransactionPage);

void BM_StripeParseOnlyExpandedTransactionPage(benchmark::State& state) {
    const QByteArray body = pageOf100();
    for (auto _ : state) {
        // The null callback filters nothing, and false makes malformed input yield a discarded
        // value instead of an exception.
        auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
    // Counts transactions, as in the decode benchmark, so the two item rates compare directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_StripeParseOnlyExpandedTransactionPage);

}  // namespace
