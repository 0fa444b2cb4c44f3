// Both benchmarks hash the same 64 MiB buffer in one process, so their throughputs compare directly.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/md5.h"

namespace {

// Built once, on the first call, as a function-local static, so every benchmark hashes the same 64
// MiB (67108864 bytes). The fixed seed 42 gives the same bytes on every run, and each byte keeps
// only the low 8 bits of a 64-bit draw.
const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(64u << 20);
    std::mt19937_64 random(42);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return buffer;
}

void BM_Md5Ours(benchmark::State& state) {
  const auto& buffer = Buffer();
  unsigned char digest[16];
  for (auto _ : state) {
    MD5Context context;
    // The cast is lossless because 67108864 fits in 32 bits.
    MD5Update(&context, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    MD5Final(digest, &context);
    // Keeps the digest observable, so the compiler cannot drop the hashing.
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}

void BM_Md5OpenSsl(benchmark::State& state) {
  const auto& buffer = Buffer();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The context and the fetched MD5 are made once, outside the timed loop, so allocation and
  // algorithm lookup are not measured.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  for (auto _ : state) {
    EVP_DigestInit_ex(context, md5, nullptr);
    EVP_DigestUpdate(context, buffer.data(), buffer.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(md5);
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}

// Small messages: the per-call cost of padding and finishing.
void BM_Md5OursSmall(benchmark::State& state) {
  const auto& buffer = Buffer();
  // Set by Arg(64) and Arg(1024); each hash covers the first size bytes of the shared buffer.
  const auto size = static_cast<std::uint32_t>(state.range(0));
  unsigned char digest[16];
  for (auto _ : state) {
    MD5Context context;
    MD5Update(&context, buffer.data(), size);
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  // For example, 1000 iterations at size 64 report 64000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

}  // namespace

BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5OursSmall)->Arg(64)->Arg(1024);

BENCHMARK_MAIN();
