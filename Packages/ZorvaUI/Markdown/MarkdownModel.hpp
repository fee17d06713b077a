/*
 * Defines the tree that Markdown text is parsed into: chunks hold blocks, blocks hold inlines or
 * further blocks, and each block or inline is a variant over small structs. Every struct names its
 * members in a static fields() tuple, which core::equalFields and core::FieldHash work from, so
 * comparison and hashing need no code of their own per type. A member added to a struct has to be
 * added to its fields() as well, or equality and hashes will not see it.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

// Message text after parsing: the immutable value model every Markdown view switches over.
// Children are held by value; the parser keeps nesting to a fixed depth, so the recursive
// operations here stay shallow.
namespace zorva::ui {

using core::field;

// The nested structs hold vectors of MDInline while it is still incomplete. std::vector allows
// that; holding a child directly would not compile.
struct MDInline {
    struct Text {
        std::string text;
        static constexpr auto fields() { return std::tuple{field("text", &Text::text)}; }
    };
    struct Emphasis {
        std::vector<MDInline> children;
        static constexpr auto fields() {
            return std::tuple{field("children", &Emphasis::children)};
        }
    };
    struct Strong {
        std::vector<MDInline> children;
        static constexpr auto fields() { return std::tuple{field("children", &Strong::children)}; }
    };
    struct Strikethrough {
        std::vector<MDInline> children;
        static constexpr auto fields() {
            return std::tuple{field("children", &Strikethrough::children)};
        }
    };
    struct Code {
        std::string text;
        static constexpr auto fields() { return std::tuple{field("text", &Code::text)}; }
    };
    struct Link {
        // Kept unchecked in the model. InlineBuilder passes it through LinkPolicy::safeURL before
        // making an anchor of it.
        std::string destination;
        std::vector<MDInline> children;
        static constexpr auto fields() {
            return std::tuple{field("destination", &Link::destination),
                              field("children", &Link::children)};
        }
    };
    struct Image {
        // Unchecked like a link's destination, and used only as an address or a label by
        // InlineBuilder, which does not load it.
        std::string source;
        std::string alt;
        static constexpr auto fields() {
            return std::tuple{field("source", &Image::source), field("alt", &Image::alt)};
        }
    };
    struct Math {
        // Without the dollar signs; plainText adds them back.
        std::string source;
        // True for a formula marked with double dollars that still sits within a line of text; a
        // formula standing as its own block is MDBlock::Math.
        bool display = false;
        static constexpr auto fields() {
            return std::tuple{field("source", &Math::source), field("display", &Math::display)};
        }
    };
    // Carries no data, so the variant's alternative alone tells it from other runs.
    struct LineBreak {
        static constexpr auto fields() { return std::tuple<>{}; }
    };
    struct SoftBreak {
        static constexpr auto fields() { return std::tuple<>{}; }
    };

    using Value = std::variant<Text, Emphasis, Strong, Strikethrough, Code, Link, Image, Math,
                               LineBreak, SoftBreak>;
    // A default-constructed run is an empty Text, the first alternative; reordering the variant
    // would change that.
    Value value;

    [[nodiscard]] std::string plainText() const;

    static constexpr auto fields() { return std::tuple{field("value", &MDInline::value)}; }
    // Compares the whole subtree, since children are part of the fields.
    friend bool operator==(const MDInline &a, const MDInline &b) { return core::equalFields(a, b); }
};

using MDInlines = std::vector<MDInline>;

// Nothing here ties the lengths of the three lists together: a body row may have fewer or more
// cells than the header, so index with care and take the width from columnCount.
struct MDTable {
    enum class Alignment { leading, center, trailing };

    std::vector<Alignment> alignments;
    std::vector<MDInlines> header;
    std::vector<std::vector<MDInlines>> rows;

    // The larger of the header's cell count and the longest body row's.
    [[nodiscard]] std::size_t columnCount() const noexcept;

    static constexpr auto fields() {
        return std::tuple{field("alignments", &MDTable::alignments),
                          field("header", &MDTable::header), field("rows", &MDTable::rows)};
    }
    friend bool operator==(const MDTable &a, const MDTable &b) { return core::equalFields(a, b); }
};

// Declared ahead because lists and blocks contain each other: a List holds items, and an item
// holds blocks. The vectors need only the name here, and the full type follows below.
struct MDListItem;

struct MDBlock {
    struct Paragraph {
        MDInlines inlines;
        static constexpr auto fields() { return std::tuple{field("inlines", &Paragraph::inlines)}; }
    };
    struct Heading {
        int level = 1;
        MDInlines inlines;
        static constexpr auto fields() {
            return std::tuple{field("level", &Heading::level), field("inlines", &Heading::inlines)};
        }
    };
    struct Code {
        // No value when the block names no language. CodeHighlighting then uses an empty string in
        // its cache key.
        std::optional<std::string> language;
        std::string text;
        static constexpr auto fields() {
            return std::tuple{field("language", &Code::language), field("text", &Code::text)};
        }
    };
    struct Quote {
        std::vector<MDBlock> blocks;
        static constexpr auto fields() { return std::tuple{field("blocks", &Quote::blocks)}; }
    };
    struct List {
        bool ordered = false;
        // The number of the first item. It has effect in plainText only when `ordered` is set; the
        // others follow by position, as items store no number.
        int start = 1;
        std::vector<MDListItem> items;
        static constexpr auto fields() {
            return std::tuple{field("ordered", &List::ordered), field("start", &List::start),
                              field("items", &List::items)};
        }
    };
    struct Table {
        MDTable table;
        static constexpr auto fields() { return std::tuple{field("table", &Table::table)}; }
    };
    struct Rule {
        static constexpr auto fields() { return std::tuple<>{}; }
    };
    struct Math {
        std::string source;
        static constexpr auto fields() { return std::tuple{field("source", &Math::source)}; }
    };
    struct HTML {
        std::string text;
        static constexpr auto fields() { return std::tuple{field("text", &HTML::text)}; }
    };

    using Value = std::variant<Paragraph, Heading, Code, Quote, List, Table, Rule, Math, HTML>;
    // A default-constructed block is an empty Paragraph.
    Value value;

    [[nodiscard]] std::string plainText() const;

    static constexpr auto fields() { return std::tuple{field("value", &MDBlock::value)}; }
    friend bool operator==(const MDBlock &a, const MDBlock &b) { return core::equalFields(a, b); }
};

struct MDListItem {
    // Three states: no value for an ordinary item, otherwise whether the box is ticked. plainText
    // leaves it out.
    std::optional<bool> checkbox;
    std::vector<MDBlock> blocks;

    static constexpr auto fields() {
        return std::tuple{field("checkbox", &MDListItem::checkbox),
                          field("blocks", &MDListItem::blocks)};
    }
    friend bool operator==(const MDListItem &a, const MDListItem &b) {
        return core::equalFields(a, b);
    }
};

// One independently parsed piece of a message.
struct MDChunk {
    // Takes part in equality and hashing, so two chunks with the same source but different ids are
    // not equal.
    int id = 0;
    std::string source;
    std::vector<MDBlock> blocks;

    static constexpr auto fields() {
        return std::tuple{field("id", &MDChunk::id), field("source", &MDChunk::source),
                          field("blocks", &MDChunk::blocks)};
    }
    friend bool operator==(const MDChunk &a, const MDChunk &b) { return core::equalFields(a, b); }
};

} // namespace zorva::ui

// These let the model types serve as keys in unordered containers. Hash and equality both go by
// fields(), which keeps equal values on equal hashes.
template <>
struct std::hash<zorva::ui::MDInline> : zorva::core::FieldHash<zorva::ui::MDInline> {};
template <>
struct std::hash<zorva::ui::MDTable> : zorva::core::FieldHash<zorva::ui::MDTable> {};
template <>
struct std::hash<zorva::ui::MDBlock> : zorva::core::FieldHash<zorva::ui::MDBlock> {};
template <>
struct std::hash<zorva::ui::MDListItem> : zorva::core::FieldHash<zorva::ui::MDListItem> {};
template <>
struct std::hash<zorva::ui::MDChunk> : zorva::core::FieldHash<zorva::ui::MDChunk> {};
