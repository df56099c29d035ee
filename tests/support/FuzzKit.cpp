/*
 * Holds the one g_now that tells a crash report where a run stands, and turns raw bytes into hex
 * text for findings.
 */
#include "support/FuzzKit.h"

namespace quorlin_test {
namespace fuzz {

Now g_now;

std::string Bytes(const void* data, size_t size)
{
    std::string text;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < size; ++i)
        text += Hex(bytes[i] >> 4) + Hex(bytes[i] & 15);
    return text;
}

const char* Current(unsigned* seed, long* iteration)
{
    if (seed)
        *seed = g_now.seed;
    if (iteration)
        *iteration = g_now.iteration;
    return g_now.fuzzer;
}

} // namespace fuzz
} // namespace quorlin_test
