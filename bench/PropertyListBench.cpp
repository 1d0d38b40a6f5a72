// Decoding the stored binary property lists: a full purchase baseline, and the crafted tree of
// shared references that must be refused before it costs anything.
#include "reporting/PurchaseBaselineCoding.h"

#include "common/SharedReferenceTree.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace vk {
namespace {

void BM_DecodeFullStripeBaseline(benchmark::State& state) {
    std::vector<StripePaymentSnapshot> snapshots;
    for (int i = 0; i < 500; ++i) {
        snapshots.push_back({QStringLiteral("pi_3Pq%1AbCdEfGhIjKlMn").arg(i),
                             QStringLiteral("succeeded"), 1'700'000'000 + i});
    }
    const QByteArray data = *purchasebaseline::encodeStripeSnapshots(snapshots);
    for (auto _ : state) {
        benchmark::DoNotOptimize(purchasebaseline::decodeStripeSnapshots(data));
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DecodeFullStripeBaseline);

void BM_RefuseSharedReferenceTree(benchmark::State& state) {
    const QByteArray data = test::sharedReferenceTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(purchasebaseline::decodeStripeSnapshots(data));
    }
}
BENCHMARK(BM_RefuseSharedReferenceTree)->Arg(24);

}  // namespace
}  // namespace vk
