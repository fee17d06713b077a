// Header fields as a response delivers them, then set, added and removed: a name finds its
// field in any ASCII letter case, adding joins values with ", ", setting leaves one field.
#include "ZorvaCore/Transport/HTTPHeaders.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using zorva::core::HTTPHeaders;

namespace {

std::string caseShuffled(FuzzedDataProvider &input, std::string name) {
    for (auto &c : name) {
        if (input.ConsumeBool()) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return name;
}

std::size_t fieldsNamed(const HTTPHeaders &headers, std::string_view name) {
    std::size_t count = 0;
    for (const auto &field : headers.fields()) {
        count += zorva::core::equalIgnoringASCIICase(field.first, name) ? 1 : 0;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    HTTPHeaders headers;
    std::vector<std::string> names;
    while (input.remaining_bytes() > 0) {
        std::string name =
            names.empty() || input.ConsumeBool()
                ? input.ConsumeRandomLengthString(24)
                : caseShuffled(
                      input, names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
        names.push_back(name);
        const std::string value = input.ConsumeRandomLengthString(48);
        const auto before = headers.value(name);
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            headers.add(name, value);
            if (headers.value(name) != (before ? *before + ", " + value : value)) {
                __builtin_trap();
            }
            break;
        case 1:
            headers.set(name, value);
            if (headers.value(name) != value || fieldsNamed(headers, name) != 1) {
                __builtin_trap();
            }
            break;
        default:
            headers.remove(name);
            if (headers.value(name) || fieldsNamed(headers, name) != 0) {
                __builtin_trap();
            }
            break;
        }
        if (headers.value(caseShuffled(input, name)) != headers.value(name)) {
            __builtin_trap();
        }
    }
    return 0;
}
