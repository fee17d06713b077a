#pragma once

#include <string>

// The streamed texts of the Markdown benchmarks.
namespace zorva::bench {

// About 50 KB of answer: prose, lists, three code blocks, a table and formulas.
inline std::string answer() {
    std::string text;
    int section = 0;
    while (text.size() < 50'000) {
        const std::string n = std::to_string(section);
        text += "## Step " + n + "\n\n";
        text += "The *energy* of the system is $E = mc^2$, and **each** term of "
                "$$\\sum_{i=1}^{n} x_i$$ is bounded; see [the notes](https://example.com/" +
                n + ").\n\n";
        text += "- first point with `code`\n- point " + n + "\n  - nested detail\n\n";
        if (section % 8 == 0) {
            text += "```python\n";
            for (int i = 0; i < 30; ++i) {
                text += "def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) +
                        "  # scale\n";
            }
            text += "```\n\n";
        }
        if (section == 4) {
            text += "| name | value | note |\n|:--|--:|:-:|\n";
            for (int i = 0; i < 20; ++i) {
                text += "| n" + std::to_string(i) + " | " + std::to_string(i * 3) + " | ok |\n";
            }
            text += "\n";
        }
        ++section;
    }
    return text;
}

// One paragraph of about 50 KB, as a model that never breaks its answer writes it.
inline std::string paragraph() {
    std::string text;
    while (text.size() < 50'000) {
        text += "Words of one long paragraph go on. ";
    }
    return text;
}

inline std::string codeBlock() {
    std::string text = "```swift\n";
    while (text.size() < 50'000) {
        text += "let value = compute(\"text\", 42) // note\n";
    }
    return text;
}

// One long answer of a transcript, about 6 KB: a heading, prose with inline formulas, a display
// formula per part, nested lists, a quote, three code blocks and a table; `n` varies the text.
inline std::string longAnswer(int n) {
    const std::string k = std::to_string(n);
    std::string text = "## Answer " + k + "\n\n";
    for (int part = 0; part < 3; ++part) {
        const std::string p = std::to_string(part);
        text += "Part " + p + " of answer " + k + ": the *rate* $r_" + p +
                " = \\frac{\\Delta x}{\\Delta t}$ grows while "
                "**every** sample $x_i \\in [0, 1]$ stays bounded, so the sum converges; "
                "see [the derivation](https://example.com/" +
                k + "/" + p + ") and the `step()` helper for details.\n\n";
        text +=
            "$$\\int_0^1 f(x)\\,dx = \\sum_{i=1}^{n} \\frac{f(x_i)}{n} + O(n^{-" + p + "})$$\n\n";
        text += "1. measure the baseline\n2. apply the change " + p +
                "\n   - check the edge case\n   - record `value`\n3. compare\n\n";
        text += "```cpp\n";
        for (int i = 0; i < 14; ++i) {
            text += "int step" + std::to_string(i) + "(int x) { return x * " +
                    std::to_string(i + n) + "; } // scale\n";
        }
        text += "```\n\n";
    }
    text += "> A quoted remark about answer " + k + ", with $e^{i\\pi} + 1 = 0$ inside.\n\n";
    text += "| metric | before | after | note |\n|:--|--:|--:|:-:|\n";
    for (int i = 0; i < 12; ++i) {
        text += "| m" + std::to_string(i) + " | " + std::to_string(i * 7 + n) + " | " +
                std::to_string(i * 5) + " | $\\pm " + std::to_string(i) + "$ |\n";
    }
    text += "\nIn short, the result holds for answer " + k + ".\n";
    return text;
}

// A table of `rows` body rows and four columns.
inline std::string longTable(int rows) {
    std::string text = "| id | name | amount | status |\n|--:|:--|--:|:-:|\n";
    for (int i = 0; i < rows; ++i) {
        text += "| " + std::to_string(i) + " | item " + std::to_string(i * 13 % 997) + " | " +
                std::to_string(i * 31 % 10007) + ".50 | " + (i % 3 == 0 ? "**open**" : "done") +
                " |\n";
    }
    return text;
}

} // namespace zorva::bench
