// The whole host-message path (SetPayload, GetDataSize+GetData, SetData on a fresh message,
// GetPayloadSize+GetPayload) beside its floor: libb64's block functions encoding the same bytes
// once and decoding the text twice, into buffers allocated once. The goal is a path that costs
// no more than the floor (HostMessagePath / Libb64Floor <= 1.0 at 1 MiB).
#include <b64/decode.h>
#include <b64/encode.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PayloadCodec.h"
#include "TesralMessageCommon.h"

using orvix::tesral::api::HostMessage;
using orvix::tesral::impl::PayloadCodec;

namespace {

const char* const TYPE = "tesral.HostMessage.Bench";

std::string Bytes(std::size_t length) {
    std::mt19937 generator(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

std::size_t EncodeBlocks(const std::string& bytes, char* out) {
    base64::encoder coder(PayloadCodec::CHUNK_SIZE);
    char* p = out;
    for (std::size_t at = 0; at < bytes.size(); at += PayloadCodec::CHUNK_SIZE) {
        const std::size_t left = bytes.size() - at;
        const int chunk = static_cast<int>(left < 1024 ? left : 1024);
        p += coder.encode(bytes.data() + at, chunk, p);
    }
    p += coder.encode_end(p);
    return static_cast<std::size_t>(p - out);
}

std::size_t DecodeBlocks(const char* text, std::size_t length, char* out) {
    base64::decoder coder(PayloadCodec::CHUNK_SIZE);
    char* p = out;
    for (std::size_t at = 0; at < length; at += PayloadCodec::CHUNK_SIZE) {
        const std::size_t left = length - at;
        const int chunk = static_cast<int>(left < 1024 ? left : 1024);
        p += coder.decode(text + at, chunk, p);
    }
    return static_cast<std::size_t>(p - out);
}

void Libb64Floor(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> text(PayloadCodec::GetEncodedLength(bytes.size()) + 16);
    std::vector<char> decoded(bytes.size() + 16);
    for (auto _ : state) {
        const std::size_t length = EncodeBlocks(bytes, text.data());
        benchmark::DoNotOptimize(DecodeBlocks(text.data(), length, decoded.data()));
        benchmark::DoNotOptimize(DecodeBlocks(text.data(), length, decoded.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The two parts of the floor on their own.
void Libb64Encode(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> text(PayloadCodec::GetEncodedLength(bytes.size()) + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeBlocks(bytes, text.data()));
        benchmark::ClobberMemory();
    }
}

void Libb64Decode(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> text(PayloadCodec::GetEncodedLength(bytes.size()) + 16);
    const std::size_t length = EncodeBlocks(bytes, text.data());
    std::vector<char> decoded(bytes.size() + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeBlocks(text.data(), length, decoded.data()));
        benchmark::ClobberMemory();
    }
}

void HostMessagePath(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    // The host's buffers are kept from one round to the next, as the floor keeps its own; the
    // library's blocks are new in every round.
    std::vector<char> data;
    std::vector<char> payload;
    for (auto _ : state) {
        HostMessage sent(TYPE);
        sent.SetPayload(bytes.data(), bytes.size());
        data.resize(sent.GetDataSize());
        sent.GetData(data.data());
        HostMessage received(TYPE);
        received.SetData(data.data());
        payload.resize(received.GetPayloadSize());
        received.GetPayload(payload.data());
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same path with host buffers allocated anew in every round: the allocator then hands
// megabytes back to the system and faults them in again, which the floor never pays.
void HostMessagePathFreshHostBuffers(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        HostMessage sent(TYPE);
        sent.SetPayload(bytes.data(), bytes.size());
        std::unique_ptr<char[]> data(new char[sent.GetDataSize()]);
        sent.GetData(data.get());
        HostMessage received(TYPE);
        received.SetData(data.get());
        std::unique_ptr<char[]> payload(new char[received.GetPayloadSize()]);
        received.GetPayload(payload.get());
        benchmark::DoNotOptimize(payload.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The steps of the path one by one, to see where its time goes.
void SetPayload(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    HostMessage m(TYPE);
    for (auto _ : state) {
        m.SetPayload(bytes.data(), bytes.size());
    }
}

void GetData(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    HostMessage m(TYPE);
    m.SetPayload(bytes.data(), bytes.size());
    for (auto _ : state) {
        std::unique_ptr<char[]> data(new char[m.GetDataSize()]);
        m.GetData(data.get());
        benchmark::DoNotOptimize(data.get());
    }
}

void SetDataOnAFreshMessage(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    HostMessage m(TYPE);
    m.SetPayload(bytes.data(), bytes.size());
    std::vector<char> data(m.GetDataSize());
    m.GetData(data.data());
    for (auto _ : state) {
        HostMessage received(TYPE);
        received.SetData(data.data());
        benchmark::DoNotOptimize(received.GetTypeSize());
    }
}

void GetPayload(benchmark::State& state) {
    const std::string bytes = Bytes(static_cast<std::size_t>(state.range(0)));
    HostMessage m(TYPE);
    m.SetPayload(bytes.data(), bytes.size());
    for (auto _ : state) {
        std::unique_ptr<char[]> payload(new char[m.GetPayloadSize()]);
        m.GetPayload(payload.get());
        benchmark::DoNotOptimize(payload.get());
    }
}

}  // namespace

// The machine is shared, so the fastest repetition is the figure least disturbed by others.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(Libb64Floor)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(HostMessagePath)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(HostMessagePathFreshHostBuffers)
    ->Arg(1024)
    ->Arg(1 << 20)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(Libb64Encode)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(Libb64Decode)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(SetPayload)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(GetData)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(SetDataOnAFreshMessage)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);
BENCHMARK(GetPayload)->Arg(1024)->Arg(1 << 20)->ComputeStatistics("min", Fastest);

BENCHMARK_MAIN();
