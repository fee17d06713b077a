#include "ZorvaAgents/Tools/HTMLText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::agents {
namespace {
namespace hTMLTextTests {

TEST(HTMLText, ExtractsReadableText) {
    struct Case {
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {"<p>a</p><p>b</p>", "a\n\nb"},
        {"<ul><li>x</li><li>y</li></ul>", "\u2022 x\n\u2022 y"},
        {"<script>var s = '<p>';</script>y", "y"},
        {"a<!-- hidden", "a"},
        {"a<!-- c -->b", "ab"},
        {"1 < 2", "1 < 2"},
        {"a<", "a<"},
        {"a</", "a</"},
        {"a</ b", "a</ b"},
        {"<a title=\"x > y\">link</a>", "link"},
        {"<header>Top</header><p>Body</p>", "Top\n\nBody"},
        {"<!DOCTYPE html><?xml version=\"1.0\"?><HTML><BODY>Hi</BODY></HTML>", "Hi"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "a b\nc"},
        {"<STYLE>p{}</STYLE>  spaced \t\u00a0 out  ", "spaced out"},
        {"x<br>y<br/>z<hr>", "x\ny\nz"},
        {"\r\n\r\n<div>one</div>\n\n\n\n<div>two</div>\n\n", "one\n\ntwo"},
        // Bytes are decoded after the walk, so a tag inside a sequence does not break it.
        {"caf\xc3<b>\xa9</b>", "caf\u00e9"},
        {"a\xff b", "a\ufffd b"},
        // A self-closing skipped element skips nothing.
        {"<svg/>after<iframe src=\"x\" />more", "after more"},
        {"<object data=x>gone", ""},
        // A head left open ends where the body starts.
        {"<html><head><title>T</title><body><p>Text</p></body>", "Text"},
        {"<head><bodyguard>x", ""},
        {"<head><title>T</title></head><body>Text", "Text"},
        {"<head><body>x<HEAD><body>y", "x y"},
        {"&lt;b&gt; &amp;lt; &#x41;&#65; &nbsp;x", "<b> &lt; AA x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTMLText::extract(c.html), c.text) << c.html;
    }
}

// A page of heads left open, each followed by a body, is read in one pass: the search for the
// head's end that failed once is not made again for every later head.
TEST(HTMLText, OpenHeadsAreReadInOnePass) {
    std::string html;
    std::string text;
    while (html.size() < 200'000) {
        html += "<head><body>";
        text += text.empty() ? "x" : " x";
        html += "x";
    }
    EXPECT_EQ(HTMLText::extract(html), text);
}

TEST(HTMLText, DecodesKnownReferencesOnly) {
    struct Case {
        const char *text;
        const char *decoded;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"&amp;lt;", "&lt;"},
        {"&#x41;&#X41;&#65;", "AAA"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#;&#x;", "&#;&#x;"},
        {"&bogus;", "&bogus;"},
        {"&AMP;", "&AMP;"},
        {"&nbsp;|&mdash;|&euro;|&bull;", " |\u2014|\u20ac|\u2022"},
        {"a & b; c", "a & b; c"},
        {"&verylongname;", "&verylongname;"},
        {"&&amp;", "&&"},
        {"&#x1F600;", "\U0001F600"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTMLText::decodeEntities(c.text), c.decoded) << c.text;
    }
}

TEST(HTMLText, CollapsesWhiteSpaceAndBlankLines) {
    EXPECT_EQ(HTMLText::collapse("\n\n  a  b \t\n\n\n c\u2028d\u2029\u0085e\r\n\n"),
              "a b\n\nc\nd\n\ne");
    EXPECT_EQ(HTMLText::collapse(" \n \n"), "");
}

TEST(HTMLText, FindsTheTitle) {
    EXPECT_EQ(HTMLText::title("<TITLE lang=en> A &amp; B\n</Title>"), "A & B");
    EXPECT_EQ(HTMLText::title("<title></title>"), std::nullopt);
    EXPECT_EQ(HTMLText::title("<title>open"), std::nullopt);
    EXPECT_EQ(HTMLText::title("no title"), std::nullopt);
    EXPECT_EQ(HTMLText::title("<title>" + std::string(400, 'x') + "</title>"),
              std::string(300, 'x'));
}

} // namespace hTMLTextTests
} // namespace
} // namespace zorva::agents
