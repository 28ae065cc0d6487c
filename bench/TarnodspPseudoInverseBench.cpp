// Pseudo-inverse of a 25 x 64 matrix (the size of a higher-order ambisonic
// re-encoding matrix): the library's SVD pseudo-inverse in double and float,
// against LAPACK's dgesvd when the build found it, and against the normal-
// equations form A^T (A A^T)^-1 through Gauss-Jordan (which only holds for full
// row rank). FFTW has no linear algebra, so the FFT bench is where it appears.
// After the runs a table gives each peer's time ratio (ours / peer).
#include "math/TarnoDspGaussJordan.h"
#include "math/TarnoDspSVD.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef TARNODSP_BENCH_LAPACK
extern "C" void dgesvd_(char const* jobu, char const* jobvt, int const* m, int const* n, double* a, int const* lda,
                        double* s, double* u, int const* ldu, double* vt, int const* ldvt, double* work,
                        int const* lwork, int* info);
#endif

namespace {

unsigned int const kRows = 25;
unsigned int const kColumns = 64;

tarnodsp::MatrixDouble input()
{
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    tarnodsp::MatrixDouble a(kRows, kColumns, 0.0);
    for (unsigned int r = 0; r < kRows; ++r)
        for (unsigned int c = 0; c < kColumns; ++c)
            a[r][c] = g(rng);
    return a;
}

void BM_TarnoDspPseudoInverse(benchmark::State& state)
{
    tarnodsp::MatrixDouble const a = input();
    tarnodsp::MatrixDouble x;
    double cond = 0.0;
    for (auto _ : state) {
        tarnodsp::PseudoInverse(a, x, cond);
        benchmark::DoNotOptimize(x[0][0]);
    }
}

void BM_TarnoDspPseudoInverseFloat(benchmark::State& state)
{
    tarnodsp::MatrixFloat a;
    tarnodsp::DoubleToFloat(input(), a);
    tarnodsp::MatrixFloat x;
    float cond = 0.0f;
    for (auto _ : state) {
        tarnodsp::PseudoInverse(a, x, cond);
        benchmark::DoNotOptimize(x[0][0]);
    }
}

void BM_NormalEquations(benchmark::State& state)
{
    tarnodsp::MatrixDouble const a = input();
    for (auto _ : state) {
        tarnodsp::MatrixDouble const at(tarnodsp::Transpose(a));
        tarnodsp::MatrixDouble gram(a * at);
        tarnodsp::GaussJordanElimination(gram);
        tarnodsp::MatrixDouble const x(at * gram);
        benchmark::DoNotOptimize(x[0][0]);
    }
}

#ifdef TARNODSP_BENCH_LAPACK
// X = V diag(1/s) U^T from dgesvd, same threshold as the library.
void BM_LapackPseudoInverse(benchmark::State& state)
{
    tarnodsp::MatrixDouble const a = input();
    int const m = kRows, n = kColumns, k = kRows;
    std::vector<double> colMajor(m * n), s(k), u(m * k), vt(k * n), x(n * m), work(1);
    int lwork = -1, info = 0;
    char const job = 'S';
    dgesvd_(&job, &job, &m, &n, colMajor.data(), &m, s.data(), u.data(), &m, vt.data(), &k, work.data(), &lwork,
            &info);
    lwork = static_cast<int>(work[0]);
    work.resize(static_cast<std::size_t>(lwork));
    for (auto _ : state) {
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < m; ++r)
                colMajor[c * m + r] = a[r][c];
        dgesvd_(&job, &job, &m, &n, colMajor.data(), &m, s.data(), u.data(), &m, vt.data(), &k, work.data(), &lwork,
                &info);
        double const tau = tarnodsp::SVD::Epsilon * s[0] * n;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < m; ++j) {
                double sum = 0.0;
                for (int l = 0; l < k; ++l)
                    if (s[l] > tau)
                        sum += vt[i * k + l] * u[l * m + j] / s[l];
                x[i * m + j] = sum;
            }
        }
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_LapackPseudoInverse);
#endif

BENCHMARK(BM_TarnoDspPseudoInverse);
BENCHMARK(BM_TarnoDspPseudoInverseFloat);
BENCHMARK(BM_NormalEquations);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads cleanly.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void PrintRatios() const
    {
        auto const ours = times.find("BM_TarnoDspPseudoInverse");
        if (ours == times.end())
            return;
        std::printf("\npseudo-inverse of %u x %u, ratio tarnodsp (double) / peer\n", kRows, kColumns);
        for (auto const& [name, time] : times)
            if (name != ours->first)
                std::printf("%-32s %12.1f ns  ratio %6.2f\n", name.c_str(), time, ours->second / time);
    }

private:
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
