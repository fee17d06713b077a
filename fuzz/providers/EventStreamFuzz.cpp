// A producer that fails with texts quoting the request's key, whole or cut off at the end: the
// answer ends with a ZorvaError that holds neither, or with cancelled once stopped.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/ProviderSupport/EventStream.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

using namespace zorva;
using core::ZorvaError;

namespace {

// Makes one to three random keys, builds an error text from whole keys, cut keys and random
// pieces, and throws that text from a producer run by runEventProducer. The error that comes out
// is then inspected: after a stop it must be the cancelled case, otherwise its texts must not hold
// the keys. A producer that returns normally is a failure too.
constexpr std::string_view keyCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// A key: key characters with a digit in them, so that no fixed wording of a message holds it.
std::string secret(FuzzedDataProvider &input) {
    std::string out;
    for (auto length = input.ConsumeIntegralInRange(8, 40); length > 0; --length) {
        out +=
            keyCharacters[input.ConsumeIntegralInRange<std::size_t>(0, keyCharacters.size() - 1)];
    }
    // The length is at least 8, so there is a last character to replace.
    if (out.find_first_of("0123456789") == std::string::npos) {
        out.back() = '7';
    }
    return out;
}

// Cases 6 and 7 throw a standard exception and a bare string. The caller catches only ZorvaError,
// so runEventProducer has to turn both into one or the run crashes.
[[noreturn]] void fail(FuzzedDataProvider &input, const std::string &text) {
    switch (input.ConsumeIntegralInRange(0, 8)) {
    case 0:
        throw ZorvaError::unauthorized(text);
    case 1:
        throw ZorvaError::server(500, text);
    case 2:
        throw ZorvaError::network(text);
    case 3:
        throw ZorvaError::rateLimited(2.0, text);
    case 4:
        throw ZorvaError::modelNotFound(text);
    case 5:
        throw ZorvaError::decoding(text);
    case 6:
        throw std::runtime_error(text);
    case 7:
        throw text;
    default:
        throw ZorvaError::invalidRequest(text);
    }
}

// Looks for a whole key anywhere in the text and, with atEnd, also for the start of a key as the
// text's last characters.
bool holds(const std::string &text, const std::vector<std::string> &secrets, bool atEnd) {
    for (const auto &key : secrets) {
        if (text.find(key) != std::string::npos) {
            return true;
        }
        // Starts shorter than 6 characters are ignored, and the full length is left to the search
        // above. For the key "abcdefg7", a text ending in "abcdef" or "abcdefg" matches, one
        // ending in "abcde" does not.
        for (std::size_t n = 6; atEnd && n < key.size(); ++n) {
            if (std::string_view(text).ends_with(std::string_view(key).substr(0, n))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> secrets;
    for (auto count = input.ConsumeIntegralInRange(1, 3); count > 0; --count) {
        secrets.push_back(secret(input));
    }
    std::string text;
    for (auto pieces = input.ConsumeIntegralInRange(0, 6); pieces > 0; --pieces) {
        // At least one key was made, so size() - 1 cannot wrap around.
        const auto &key = secrets[input.ConsumeIntegralInRange<std::size_t>(0, secrets.size() - 1)];
        switch (input.ConsumeIntegralInRange(0, 2)) {
        case 0:
            text += key;
            break;
        case 1:
            // Cuts keep at least 6 characters, the shortest start that holds() recognises, and
            // always lose at least one.
            text += key.substr(0, input.ConsumeIntegralInRange<std::size_t>(6, key.size() - 1));
            break;
        default:
            text += input.ConsumeRandomLengthString(32);
            break;
        }
    }
    const bool stopFirst = input.ConsumeBool();
    std::stop_source stop;
    const providers::EventContinuation sink([](core::StreamEvent) { return true; });
    try {
        providers::runEventProducer([&] { return secrets; },
                                    [&](const providers::EventContinuation &into, std::stop_token) {
                                        (void)into.yield(core::StreamEvent::textDelta("partial"));
                                        // The stop is requested before the throw, so it is already
                                        // set when the failure leaves the producer.
                                        if (stopFirst) {
                                            stop.request_stop();
                                        }
                                        fail(input, text);
                                    },
                                    sink, stop.get_token());
    } catch (const ZorvaError &error) {
        // After a stop only the error case matters. Otherwise the message is searched for whole
        // keys, and the text also for a cut key at its end; an error without a text passes that
        // second search.
        if (stopFirst ? error.errorCase() != ZorvaError::Case::cancelled
                      : holds(error.message(), secrets, false) ||
                            holds(error.text().value_or(""), secrets, true)) {
            __builtin_trap();
        }
        return 0;
    }
    __builtin_trap(); // every producer above fails
}
