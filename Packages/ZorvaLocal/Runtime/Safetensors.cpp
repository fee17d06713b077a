/*
 * Opens safetensors weight files and finds tensors in them by name. SafetensorsFile maps one file,
 * checks its JSON header and builds views that point straight into the mapping, without copying
 * tensor bytes. WeightArchive chooses the shards of a folder, opens each and joins their tensors
 * in one index, whose entries point at the views inside the files. Views and pointers therefore
 * stay valid only as long as the file or archive that gave them.
 */
#include "ZorvaLocal/Runtime/Safetensors.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace zorva::local {

namespace {

using core::JSONValue;
using core::ZorvaError;

// Because this does not return, the code after each check may use the checked value without
// another test.
[[noreturn]] void fail(const std::string &file, const std::string &fault) {
    throw ZorvaError::local("The weight file “" + file + "” is damaged: " + fault + ".");
}

// A JSON number that is an exact non-negative integer a double holds without loss.
std::optional<std::uint64_t> exactCount(const JSONValue &value) {
    if (value.kind() != JSONValue::Kind::number) {
        return std::nullopt;
    }
    const double number = *value.doubleValue();
    // The negated comparison also refuses NaN. The limit is 2^53; above it doubles skip odd
    // integers, so a size or offset could have been rounded unnoticed.
    if (!(number >= 0) || number > 9007199254740992.0 || std::floor(number) != number) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

// Tests by division before multiplying, since the product itself would wrap: for a = b = 2^32, the
// maximum divided by a is 2^32 - 1, less than b, so the result is false. On failure `out` keeps
// its value; a zero `a` skips the division.
bool multiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t &out) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return false;
    }
    out = a * b;
    return true;
}

// A shard name from an index: a plain file name inside the folder, nothing that leaves it.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace

std::int64_t TensorView::elementCount() const noexcept {
    // Starting at 1 makes an empty shape, a scalar, count as one element.
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        count *= dimension;
    }
    return count;
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path &path)
    : m_file(path) {
    const std::string shown = path.filename().string();
    const auto bytes = m_file.bytes();
    if (bytes.size() < 8) {
        fail(shown, "the header length is truncated");
    }
    std::uint64_t headerLength = 0;
    // The length is stored little-endian, so reading from the last byte down gives the same number
    // on every host: the bytes 10 01 followed by zeros give 0x0110, or 272.
    for (int i = 7; i >= 0; --i) {
        headerLength =
            (headerLength << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    }
    // The size is known to be at least 8 here, so the subtraction cannot wrap. Adding 8 to
    // headerLength instead could wrap for a huge value and pass the check.
    if (headerLength > bytes.size() - 8) {
        fail(shown, "the header runs past the end of the file");
    }
    if (headerLength > safetensorsMaxHeaderBytes) {
        fail(shown, "the header is larger than 100 MB");
    }
    const std::string_view headerText(reinterpret_cast<const char *>(bytes.data() + 8),
                                      static_cast<std::size_t>(headerLength));
    const auto header = JSONValue::parse(headerText);
    if (!header || header->objectValue() == nullptr) {
        fail(shown, "the header is not a JSON object");
    }
    // Data offsets in the header count from here, not from the start of the file.
    const auto data = bytes.subspan(8 + static_cast<std::size_t>(headerLength));

    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
        // Points at the key inside m_tensors; map nodes do not move when more tensors are added,
        // so it stays valid through the overlap check.
        const std::string *name;
    };
    std::vector<Range> ranges;
    for (const auto &[name, entry] : *header->objectValue()) {
        // The format reserves this key for free-form text about the file; it is not a tensor.
        if (name == "__metadata__") {
            continue;
        }
        const auto *dtypeText = entry["dtype"] ? entry["dtype"]->stringValue() : nullptr;
        const auto *shape = entry["shape"] ? entry["shape"]->arrayValue() : nullptr;
        const auto *offsets = entry["data_offsets"] ? entry["data_offsets"]->arrayValue() : nullptr;
        if (entry.objectValue() == nullptr || dtypeText == nullptr || shape == nullptr ||
            offsets == nullptr) {
            fail(shown, "tensor “" + name + "” lacks its dtype, shape or data offsets");
        }
        const auto dtype = dtypeNamed(*dtypeText);
        if (!dtype) {
            fail(shown, "tensor “" + name + "” has the unknown dtype “" + *dtypeText + "”");
        }
        std::uint64_t elements = 1;
        TensorView view;
        view.name = name;
        view.dtype = *dtype;
        for (const auto &dimension : *shape) {
            const auto size = exactCount(dimension);
            if (!size || !multiplyChecked(elements, *size, elements)) {
                fail(shown, "tensor “" + name + "” has an invalid shape");
            }
            view.shape.push_back(static_cast<std::int64_t>(*size));
        }
        if (offsets->size() != 2) {
            fail(shown, "tensor “" + name + "” has invalid data offsets");
        }
        const auto begin = exactCount((*offsets)[0]);
        const auto end = exactCount((*offsets)[1]);
        // Together these give begin <= end <= data.size(), which the subtraction and the subspan
        // below rely on.
        if (!begin || !end || *begin > *end || *end > data.size()) {
            fail(shown, "tensor “" + name + "” lies outside the file");
        }
        // Shape and dtype must account for the range exactly: an f32 tensor of shape [2, 3] has 6
        // elements and needs 24 bytes, so offsets 0 and 24 pass while 0 and 20 throw.
        std::uint64_t byteCount = 0;
        if (!multiplyChecked(elements, dtypeSize(*dtype), byteCount) ||
            byteCount != *end - *begin) {
            fail(shown, "tensor “" + name + "” has a byte count that disagrees with its shape");
        }
        view.bytes =
            data.subspan(static_cast<std::size_t>(*begin), static_cast<std::size_t>(byteCount));
        ranges.push_back({*begin, *end, &m_tensors.emplace(name, std::move(view)).first->first});
    }
    // Once sorted by start, comparing neighbours is enough: if each range starts at or after the
    // end of the one before, no two can overlap. Ranges 0 to 24 and 24 to 32 merely touch and
    // pass.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range &a, const Range &b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            fail(shown,
                 "tensors “" + *ranges[i - 1].name + "” and “" + *ranges[i].name + "” overlap");
        }
    }
}

WeightArchive::WeightArchive(const std::filesystem::path &folder) {
    const auto indexPath = folder / "model.safetensors.index.json";
    std::map<std::string, std::string, std::less<>> expected; // tensor -> shard
    std::vector<std::string> shardNames;
    std::error_code error;
    // With an error code, a failed lookup counts as absent instead of throwing, and the next way
    // of finding weights is tried.
    if (std::filesystem::exists(indexPath, error)) {
        const auto text = modelfolder::readFile(indexPath, modelfolder::maxConfigBytes);
        const auto index = text ? JSONValue::parse(*text) : std::nullopt;
        const auto *map =
            index && (*index)["weight_map"] ? (*index)["weight_map"]->objectValue() : nullptr;
        if (map == nullptr) {
            throw ZorvaError::local("The weight index “model.safetensors.index.json” cannot be "
                                    "read or has no weight map.");
        }
        // Many tensors name the same shard, but it must be opened once; a second opening would
        // report its tensors as duplicates.
        std::set<std::string, std::less<>> seen;
        for (const auto &[tensor, shard] : *map) {
            const auto *shardName = shard.stringValue();
            if (shardName == nullptr || !isPlainFileName(*shardName)) {
                throw ZorvaError::local("The weight index names an invalid shard for “" + tensor +
                                        "”.");
            }
            expected.emplace(tensor, *shardName);
            if (seen.insert(*shardName).second) {
                shardNames.push_back(*shardName);
            }
        }
    } else if (std::filesystem::exists(folder / "model.safetensors", error)) {
        shardNames.emplace_back("model.safetensors");
    } else {
        // If the folder cannot be listed, the loop has no entries and the empty list is reported
        // below.
        for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".safetensors") {
                shardNames.push_back(entry.path().filename().string());
            }
        }
        // Directory order is unspecified, so sorting makes the order of loading, and which error
        // comes first, repeatable.
        std::sort(shardNames.begin(), shardNames.end());
    }
    if (shardNames.empty()) {
        throw ZorvaError::local("This model has no weights: no .safetensors file is in “" +
                                folder.filename().string() + "”.");
    }
    for (const auto &shard : shardNames) {
        const auto path = folder / shard;
        if (!std::filesystem::is_regular_file(path, error)) {
            throw ZorvaError::local("The weight shard “" + shard + "” is missing.");
        }
        // Each file sits behind a unique_ptr, so growing m_files moves just the pointers and the
        // view addresses kept in m_index remain valid.
        m_files.push_back(std::make_unique<SafetensorsFile>(path));
        for (const auto &[name, view] : m_files.back()->tensors()) {
            if (!m_index.emplace(name, &view).second) {
                throw ZorvaError::local("The tensor “" + name +
                                        "” stands in more than one weight shard.");
            }
        }
    }
    // The check runs from the index to the shards only: a tensor that a shard holds but the index
    // omits stays available.
    for (const auto &[tensor, shard] : expected) {
        if (m_index.find(tensor) == m_index.end()) {
            throw ZorvaError::local("The weight shard “" + shard + "” lacks the tensor “" + tensor +
                                    "” that the index names.");
        }
    }
}

const TensorView *WeightArchive::find(std::string_view name) const {
    const auto found = m_index.find(name);
    return found == m_index.end() ? nullptr : found->second;
}

const TensorView &WeightArchive::require(std::string_view name) const {
    const auto *view = find(name);
    if (view == nullptr) {
        throw ZorvaError::local("The weights lack the tensor “" + std::string(name) +
                                "” that this architecture needs.");
    }
    return *view;
}

// Adds up whole file sizes, headers included, so the total exceeds the sum of the tensor bytes.
std::size_t WeightArchive::mappedBytes() const noexcept {
    std::size_t total = 0;
    for (const auto &file : m_files) {
        total += file->mappedBytes();
    }
    return total;
}

} // namespace zorva::local
