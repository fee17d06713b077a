#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Sample attachments that the import tests and benchmarks make.
namespace zorva::ui::testing {

inline std::string pageMarker(int page) {
    return fmt::format("Marker{:04}", page);
}

// Each page begins with its marker and is filled with words to `filler` characters.
inline std::vector<std::string> markedPages(int count, std::size_t filler) {
    std::vector<std::string> pages;
    for (int page = 1; page <= count; ++page) {
        std::string body = pageMarker(page);
        for (std::size_t word = 0; body.size() < filler; ++word) {
            body += word % 2 == 0 ? " lorem" : " ipsum";
        }
        pages.push_back(std::move(body));
    }
    return pages;
}

// A PDF of many pages written directly, in the built-in Helvetica, each page's text in lines
// of at most 100 characters (letters, digits and spaces only). Far quicker to make than through
// QPdfWriter, whose page compression dominates a sanitised test.
inline void writeLongPDF(const std::filesystem::path &path, const std::vector<std::string> &pages) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    const auto object = [&](const std::string &body) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
    };
    const std::size_t count = pages.size();
    std::string kids;
    for (std::size_t index = 0; index < count; ++index) {
        kids += fmt::format("{} 0 R ", 4 + 2 * index);
    }
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t index = 0; index < count; ++index) {
        object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                           "<< /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                           5 + 2 * index));
        std::string stream = "BT /F1 6 Tf 7 TL 20 770 Td";
        for (std::size_t at = 0; at < pages[index].size(); at += 100) {
            stream += fmt::format(" ({}) Tj T*", pages[index].substr(at, 100));
        }
        stream += " ET";
        object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    const std::size_t xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (const std::size_t offset : offsets) {
        pdf += fmt::format("{:010} 00000 n \n", offset);
    }
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, xref);
    std::ofstream(path, std::ios::binary)
        .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
}

} // namespace zorva::ui::testing
