// Feeds arbitrary JSON to the argument decoder over a declaration that holds every
// argument type. The decoder must either decode, with values of the declared types, or
// answer an error text; it must never crash or throw.
#include "bridge/args.hpp"

#include <cstdint>
#include <cstdlib>

using namespace vantrix::bridge;

namespace {

// Each argument type appears once under a fixed key, all required. kOptional repeats the same keys
// and types with nothing required, so the first input byte decides which rule the decoder meets.
const ArgSpec kRequired[] = {{"a", ArgType::text, true},      {"b", ArgType::boolean, true}, {"c", ArgType::u16, true},
                             {"d", ArgType::u32, true},       {"e", ArgType::i32, true},     {"f", ArgType::u64, true},
                             {"g", ArgType::text_list, true}, {"h", ArgType::path, true}};
const ArgSpec kOptional[] = {{"a", ArgType::text, false},      {"b", ArgType::boolean, false},
                             {"c", ArgType::u16, false},       {"d", ArgType::u32, false},
                             {"e", ArgType::i32, false},       {"f", ArgType::u64, false},
                             {"g", ArgType::text_list, false}, {"h", ArgType::path, false}};

// Reads every decoded value through the accessor of its declared type, so a value stored under the
// wrong type shows up here. Optional keys absent from the result are skipped.
void touch(const Args& args, std::span<const ArgSpec> specs) {
    for (const auto& s : specs) {
        if (!s.required && !args.has(s.key)) continue;
        switch (s.type) {
            case ArgType::text:
            case ArgType::path: (void)args.text(s.key).size(); break;
            case ArgType::boolean: (void)args.boolean(s.key); break;
            case ArgType::u16: (void)args.u16(s.key); break;
            case ArgType::u32: (void)args.u32(s.key); break;
            case ArgType::i32: (void)args.i32(s.key); break;
            case ArgType::u64: (void)args.u64(s.key); break;
            case ArgType::text_list: (void)args.text_list(s.key).size(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The low bit of the first byte picks a raw byte payload or a JSON one, and the next bit picks
    // the optional specs. The remaining bytes are the payload itself.
    const bool bytes = data[0] & 1;
    const std::span<const ArgSpec> specs = (data[0] & 2) ? std::span<const ArgSpec>(kOptional) : kRequired;
    Payload payload;
    if (bytes) {
        payload = BytesPayload{std::vector<std::uint8_t>(data + 1, data + size)};
    } else {
        // Parsing runs without exceptions, and input that is not JSON stops here because it never
        // reaches the decoder.
        auto parsed = Json::parse(data + 1, data + size, nullptr, false);
        if (parsed.is_discarded()) return 0;
        payload = std::move(parsed);
    }
    try {
        auto r = decode_args("fuzz_cmd", specs, payload);
        if (r)
            touch(*r, specs);
        else if (r.error().empty())
            std::abort();
        (void)to_json_text(std::get_if<Json>(&payload) ? std::get<Json>(payload) : Json());
    } catch (...) {
        // An exception escaping the decoding, the reads or the rendering counts as a failure, just
        // as an error with empty text does.
        std::abort();
    }
    return 0;
}
