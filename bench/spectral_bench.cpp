// Cost of the transform and of the whole spectral phase of a run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "run/RunData.h"
#include "run/RunPhases.h"
#include "spectral/SpectralRatio.h"
#include "spectral/TransformLength.h"
#include "spectral/Wvfast.h"

namespace {

using aratio::Complex;

// Steps a 64-bit linear congruential generator, whose product wraps modulo 2^64, and maps the
// state to [-1, 1). The shift keeps the top 53 bits, which a double holds exactly; times 2^-52
// they lie in [0, 2). A state of 2^63 gives 2^52, then 1.0, then 0.0.
double nextValue(std::uint64_t& state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
}

// The fixed seed makes each call with the same n return the same values. Only the real parts are
// drawn.
std::vector<Complex> randomSignal(std::int32_t n) {
    std::uint64_t state = 12345;
    std::vector<Complex> v(static_cast<std::size_t>(n));
    for (Complex& z : v) {
        z.re = nextValue(state);
    }
    return v;
}

// Transform with a prepared table on one butterfly path (0 scalar, 1 SSE2,
// 2 AVX); the input is restored outside the timing so every iteration
// transforms the same data.
void BM_WvfastPreparedTable(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto path = static_cast<aratio::VectorPath>(state.range(1));
    // Must come before the transform: an unsupported path is reported as skipped instead of being
    // run.
    if (!aratio::vectorPathAvailable(path)) {
        state.SkipWithError("butterfly path not available on this processor");
        return;
    }
    const std::vector<Complex> input = randomSignal(n);
    std::vector<Complex> work = input;
    const aratio::TwiddleTable table(n, -1);
    for (auto _ : state) {
        state.PauseTiming();
        // The transform overwrites work, so without this copy the next iteration would transform
        // its own output. Both vectors have n elements, so the copy needs no new storage.
        work = input;
        state.ResumeTiming();
        aratio::wvfast(n, work.data(), table, path);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    // One item is one point, so rates for different n can be compared.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WvfastPreparedTable)
    ->ArgNames({"n", "path"})
    ->ArgsProduct({{1024, 32768}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// Building the twiddle table alone.
void BM_TwiddleTable(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        const aratio::TwiddleTable table(n, -1);
        // Passing the address makes the table count as used; otherwise the compiler could drop its
        // construction.
        benchmark::DoNotOptimize(&table);
    }
}
BENCHMARK(BM_TwiddleTable)->Arg(1024)->Arg(32768)->Unit(benchmark::kMicrosecond);

// The series form, which builds its own table on every call.
void BM_WvfastWithTableConstruction(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<Complex> input = randomSignal(n);
    auto series = std::make_unique<aratio::ComplexSeries>();
    for (auto _ : state) {
        state.PauseTiming();
        // Fills only the first n elements, so the series must hold at least n.
        std::copy(input.begin(), input.end(), series->data());
        state.ResumeTiming();
        aratio::wvfast(n, *series, aratio::mwv, -1);
        benchmark::DoNotOptimize(series->data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WvfastWithTableConstruction)->Arg(1024)->Arg(32768)->Unit(benchmark::kMicrosecond);

// Padding, the six transforms and the three ratio spectra of a 32768-row run.
void BM_SpectralPhase(benchmark::State& state) {
    const auto nt = static_cast<std::int32_t>(state.range(0));
    auto d = std::make_unique<aratio::RunData>();
    // One state runs on through all six components, so each gets different values.
    std::uint64_t seed = 99;
    for (aratio::RealSeries* s : {&d->xr1, &d->xr2, &d->xr3, &d->yr1, &d->yr2, &d->yr3}) {
        // The series are indexed from 1 through operator(), hence i runs from 1 to nt inclusive.
        for (std::int32_t i = 1; i <= nt; ++i) {
            (*s)(i) = nextValue(seed);
        }
    }
    const std::int32_t nf = aratio::chooseTransformLength(nt).nf;
    aratio::ComplexSeries* const spectra[] = {&d->fx1, &d->fx2, &d->fx3, &d->fy1, &d->fy2, &d->fy3};
    for (auto _ : state) {
        // The spectra are filled again from the real series in each iteration, so the transforms
        // never start from the previous results and the timer need not pause.
        aratio::padComponents(nt, nf, {&d->xr1, &d->xr2, &d->xr3}, {&d->fx1, &d->fx2, &d->fx3});
        aratio::padComponents(nt, nf, {&d->yr1, &d->yr2, &d->yr3}, {&d->fy1, &d->fy2, &d->fy3});
        aratio::transformAll(nf, d->twiddleQuads, spectra);
        aratio::computeRatios(nf, {&d->fy1, &d->fy2, &d->fy3}, {&d->fx1, &d->fx2, &d->fx3},
                              {&d->yx1, &d->yx2, &d->yx3});
        // Nothing else uses the axis, so this keeps its computation in the measured work.
        benchmark::DoNotOptimize(aratio::frequencyAxis(nf, 0.01));
        benchmark::DoNotOptimize(d->yx3.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectralPhase)->Arg(32768)->Unit(benchmark::kMillisecond);

}  // namespace
