/*
 * Checks the reading of safetensors weights, from single files up to folders of shards with an
 * index. Files are written to a temporary folder, either byte by byte to produce a chosen fault or
 * through writeSafetensors for valid ones, and then opened. Faults are recognised by a part of the
 * error message, so rewording a message in the loader can break these tests.
 */
#include "TempFolder.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Safetensors.hpp"
#include "ZorvaLocal/Runtime/SafetensorsWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zorva::local {
namespace {
namespace safetensorsTests {

using testing::TempFolder;

// Writing by size instead of as a C string keeps the zero bytes of the length prefix.
void writeRaw(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file with the given header text and `dataBytes` bytes of data after it.
std::string fileWith(const std::string &header, std::size_t dataBytes, std::uint64_t length = 0) {
    // A length of 0 stands for the real header size, so a header declared as 0 bytes long cannot
    // be made with this helper.
    std::uint64_t declared = length != 0 ? length : header.size();
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        // The length prefix is 8 bytes with the lowest first: 4096, or 0x1000, becomes 00 10 and
        // then six zero bytes.
        bytes.push_back(static_cast<char>(declared & 0xFF));
        declared >>= 8;
    }
    return bytes + header + std::string(dataBytes, '\x01');
}

// The message of the load error of `Loaded` over `path`, empty when it loads.
template <class Loaded>
std::string errorOpening(const std::filesystem::path &path) {
    // Opening is the whole check, and the loaded object is gone again before the function returns.
    // Only ZorvaError is turned into a message; another exception type escapes and fails the test.
    try {
        const Loaded loaded(path);
    } catch (const core::ZorvaError &error) {
        return error.message();
    }
    return "";
}

std::string loadError(const std::filesystem::path &path) {
    return errorOpening<SafetensorsFile>(path);
}

// The expected text needs to be only a part of the message.
struct BrokenFile {
    const char *what;
    std::string bytes;
    const char *expected;
};

TEST(SafetensorsFileTest, BrokenFilesFailWithTheirFault) {
    // Each entry is meant to break one rule and satisfy the checks around it. For the shape [2,3]
    // in F32 the size is 2 * 3 * 4 = 24 bytes, so offsets [0,20] disagree although the 24 bytes of
    // data would hold them. Offsets [0,24] for 6 floats agree with the shape but pass the end of
    // 16 bytes. The dimensions 2^32 * 2^32 * 16 make 2^68, which does not fit in 64 bits. The
    // overlapping tensors share bytes 8 to 15.
    const std::vector<BrokenFile> cases = {
        {"empty file", "", "header length is truncated"},
        {"short length", std::string("\x10\x00\x00", 3), "header length is truncated"},
        {"header past the end", fileWith("{}", 0, 4096), "runs past the end"},
        {"huge declared header", fileWith("{}", 0, 0xFFFFFFFFFFFFFFF0ull), "runs past the end"},
        {"not JSON", fileWith("{\"a\":", 0), "not a JSON object"},
        {"JSON array", fileWith("[]", 0), "not a JSON object"},
        {"missing offsets", fileWith(R"({"w":{"dtype":"F32","shape":[1]}})", 4), "lacks its dtype"},
        {"bad dtype", fileWith(R"({"w":{"dtype":"Q4","shape":[1],"data_offsets":[0,4]}})", 4),
         "unknown dtype “Q4”"},
        {"negative dimension",
         fileWith(R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4),
         "invalid shape"},
        {"fractional dimension",
         fileWith(R"({"w":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", 4),
         "invalid shape"},
        {"overflowing shape",
         fileWith(
             R"({"w":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,4]}})", 4),
         "invalid shape"},
        {"bytes disagree with shape",
         fileWith(R"({"w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,20]}})", 24),
         "disagrees with its shape"},
        {"range outside the file",
         fileWith(R"({"w":{"dtype":"F32","shape":[6],"data_offsets":[0,24]}})", 16),
         "outside the file"},
        {"reversed range",
         fileWith(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[8,4]}})", 16),
         "outside the file"},
        {"offset beyond exact integers",
         fileWith(R"({"w":{"dtype":"U8","shape":[1],"data_offsets":[1e300,1e300]}})", 16),
         "outside the file"},
        {"overlapping ranges",
         fileWith(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]},)"
                  R"("b":{"dtype":"F32","shape":[4],"data_offsets":[8,24]}})",
                  24),
         "overlap"},
    };
    const TempFolder folder;
    for (const auto &broken : cases) {
        const auto path = folder.path() / "model.safetensors";
        // The same path is reused, and truncation on opening keeps bytes of a longer earlier case
        // out of this one.
        writeRaw(path, broken.bytes);
        EXPECT_NE(loadError(path).find(broken.expected), std::string::npos)
            << broken.what << ": " << loadError(path);
    }
}

TEST(SafetensorsFileTest, ReadsWhatTheWriterWrote) {
    const TempFolder folder;
    // Six floats of four bytes, each byte holding its own index, so a shifted or reordered read
    // shows up when byte 5 is compared.
    std::vector<std::byte> f32(4 * 6);
    for (std::size_t i = 0; i < f32.size(); ++i) {
        f32[i] = static_cast<std::byte>(i);
    }
    // The names are not in sorted order, and one tensor has a zero dimension: it holds no bytes
    // but must still be listed after reading.
    writeSafetensors(folder.path() / "model.safetensors",
                     {{"b.weight", DType::f32, {2, 3}, f32},
                      {"a.empty", DType::bf16, {0, 5}, {}},
                      {"c.codes",
                       DType::u32,
                       {1, 1},
                       {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}}}});
    const SafetensorsFile file(folder.path() / "model.safetensors");
    ASSERT_EQ(file.tensors().size(), 3u);
    const auto &b = file.tensors().at("b.weight");
    EXPECT_EQ(b.dtype, DType::f32);
    EXPECT_EQ(b.shape, (std::vector<std::int64_t>{2, 3}));
    ASSERT_EQ(b.bytes.size(), 24u);
    EXPECT_EQ(b.bytes[5], std::byte{5});
    EXPECT_EQ(file.tensors().at("a.empty").elementCount(), 0);
    EXPECT_EQ(file.tensors().at("c.codes").bytes[3], std::byte{4});
}

std::string archiveError(const std::filesystem::path &folder) {
    return errorOpening<WeightArchive>(folder);
}

TEST(WeightArchiveTest, ShardedFoldersAreCheckedAgainstTheirIndex) {
    const TempFolder folder;
    // Four bytes are exactly one f32, which matches the shape {1} used for the shards.
    const std::vector<std::byte> four(4, std::byte{0});
    writeSafetensors(folder.path() / "model-00001-of-00002.safetensors",
                     {{"a", DType::f32, {1}, four}});
    writeSafetensors(folder.path() / "model-00002-of-00002.safetensors",
                     {{"b", DType::f32, {1}, four}});
    const auto index = folder.path() / "model.safetensors.index.json";
    // The argument is the inside of the weight map, without its braces, so a case can also supply
    // values of the wrong type.
    const auto writeIndex = [&](const std::string &map) {
        writeRaw(index, R"({"metadata":{},"weight_map":{)" + map + "}}");
    };

    writeIndex(R"("a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors")");
    {
        const WeightArchive archive(folder.path());
        EXPECT_EQ(archive.tensorCount(), 2u);
        EXPECT_NE(archive.find("b"), nullptr);
        EXPECT_EQ(archive.find("c"), nullptr);
        // find reports an absent tensor with a null pointer, while require throws an error that
        // names it; reaching the line after the call is therefore a failure.
        try {
            (void)archive.require("model.norm.weight");
            ADD_FAILURE() << "a missing tensor must fail";
        } catch (const core::ZorvaError &error) {
            EXPECT_NE(error.message().find("“model.norm.weight” that this architecture needs"),
                      std::string::npos);
        }
    }

    // The shards stay valid here and only the index is wrong: it names a file that is not there, a
    // path that leaves the folder, an absolute path, a number in place of a file name, or a tensor
    // its shard does not hold.
    const std::vector<std::pair<std::string, const char *>> broken = {
        {R"("a":"model-00003-of-00002.safetensors")",
         "“model-00003-of-00002.safetensors” is missing"},
        {R"("a":"../outside.safetensors")", "invalid shard"},
        {R"("a":"/etc/passwd")", "invalid shard"},
        {R"("a":7)", "invalid shard"},
        {R"("z":"model-00001-of-00002.safetensors")", "lacks the tensor “z”"},
    };
    for (const auto &[map, expected] : broken) {
        writeIndex(map);
        EXPECT_NE(archiveError(folder.path()).find(expected), std::string::npos) << map;
    }
    writeRaw(index, "{}");
    EXPECT_NE(archiveError(folder.path()).find("no weight map"), std::string::npos);

    // With the index gone, the shards alone decide which tensors exist. The second shard is
    // rewritten to hold "a" like the first, and a name found twice must be refused, not settled by
    // file order.
    std::filesystem::remove(index);
    writeSafetensors(folder.path() / "model-00002-of-00002.safetensors",
                     {{"a", DType::f32, {1}, four}});
    EXPECT_NE(archiveError(folder.path()).find("more than one weight shard"), std::string::npos);
}

TEST(WeightArchiveTest, AFolderWithoutWeightsFails) {
    const TempFolder folder;
    EXPECT_NE(archiveError(folder.path()).find("no .safetensors file"), std::string::npos);
}

} // namespace safetensorsTests
} // namespace
} // namespace zorva::local
