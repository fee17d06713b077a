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

inline std::string codeBlock() {
    std::string text = "```swift\n";
    while (text.size() < 50'000) {
        text += "let value = compute(\"text\", 42) // note\n";
    }
    return text;
}

} // namespace zorva::bench
