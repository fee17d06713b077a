/*
 * Turns a conversation into prompt tokens and streams the model's answer as text, tool-call and
 * completion events. streamTurn renders the prompt, adds the new messages to the history, lets the
 * session generate, and passes each token through the detokenizer and then the tool-call parser
 * before the callback. With a vision model, visionPrompt encodes the images and writes their rows
 * into the prompt as negative tokens, which the lookup in m_inputs resolves through m_images while
 * the model runs. The prompt therefore has to be built before the session responds, and m_images
 * has to stay unchanged until the response ends.
 */
#include "ZorvaLocal/Runtime/Generation/ChatConversation.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Text/StreamingDetokenizer.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/VisionPreprocessor/BitmapImage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <random>

namespace zorva::local {

namespace {

std::string_view roleName(ChatMessage::Role role) {
    switch (role) {
    case ChatMessage::Role::user:
        return "user";
    case ChatMessage::Role::assistant:
        return "assistant";
    case ChatMessage::Role::tool:
        return "tool";
    }
    return "user";
}

// Hashes the pixel bytes and mixes in the sides, so that equal bytes shaped 2 by 3 and 3 by 2 get
// different digests. visionPrompt finds already encoded images by this value.
std::size_t digestOf(const BitmapImage &image) {
    const std::string_view bytes(reinterpret_cast<const char *>(image.pixels.data()),
                                 image.pixels.size());
    return std::hash<std::string_view>{}(bytes) ^
           (static_cast<std::size_t>(image.width) * 0x9E3779B97F4A7C15ull +
            static_cast<std::size_t>(image.height));
}

// The texts only images may write, taken out of every text given to the chat template: each
// occurrence stands as U+E000, a number drawn for the conversation's prompt, ":", the text's
// index and U+E001 (digits and private-use characters, which a template's case or space
// filters leave alone) until the rendered prompt is tokenized.
class ReservedTexts {
public:
    explicit ReservedTexts(std::vector<std::string> texts)
        : m_texts(std::move(texts)) {
        // The longest first, so that a text inside another never splits it.
        std::sort(m_texts.begin(), m_texts.end(),
                  [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        // Marks the first byte of each text, so that escaped() compares the texts only at
        // positions where one can begin. Empty texts are left out here and there, as they would
        // match everywhere.
        for (const auto &text : m_texts) {
            if (!text.empty()) {
                m_starts[static_cast<unsigned char>(text[0])] = true;
            }
        }
        std::random_device device;
        m_open = "\uE000" + std::to_string((std::uint64_t{device()} << 32) | device()) + ":";
    }

    // Rebuilds strings, lists and objects recursively with their text escaped; object keys and
    // other kinds of value pass through as they are.
    [[nodiscard]] jinja::Value escaped(const jinja::Value &value) const {
        switch (value.kind()) {
        case jinja::Value::Kind::string:
            return jinja::Value(escaped(value.string()));
        case jinja::Value::Kind::list: {
            jinja::Value::List list;
            for (const auto &item : value.list()) {
                list.push_back(escaped(item));
            }
            return jinja::Value(std::move(list));
        }
        case jinja::Value::Kind::object: {
            jinja::Value::Object object;
            for (const auto &[key, member] : value.object()) {
                object.emplace_back(key, escaped(member));
            }
            return jinja::Value(std::move(object));
        }
        default:
            return value;
        }
    }

    struct Escape {
        std::size_t at = 0;
        std::size_t end = 0;
        std::size_t index = 0;
    };
    // The first stand-in in `text` from `from` on.
    [[nodiscard]] std::optional<Escape> next(std::string_view text, std::size_t from) const {
        for (std::size_t at = text.find(m_open, from); at != std::string_view::npos;
             at = text.find(m_open, at + 1)) {
            const std::size_t digits = at + m_open.size();
            const std::size_t close = text.find(closeMark, digits);
            std::size_t index = 0;
            const auto parsed = std::from_chars(text.data() + digits, text.data() + close, index);
            if (close != std::string_view::npos && parsed.ec == std::errc() &&
                parsed.ptr == text.data() + close && index < m_texts.size()) {
                return Escape{at, close + closeMark.size(), index};
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] const std::string &text(std::size_t index) const { return m_texts[index]; }

private:
    static constexpr std::string_view closeMark = "\uE001";

    [[nodiscard]] std::string escaped(const std::string &text) const {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (!m_starts[static_cast<unsigned char>(text[at])]) {
                continue;
            }
            for (std::size_t i = 0; i < m_texts.size(); ++i) {
                if (!m_texts[i].empty() && text.compare(at, m_texts[i].size(), m_texts[i]) == 0) {
                    out.append(text, copied, at - copied);
                    out += m_open + std::to_string(i) + std::string(closeMark);
                    // The loop's own increment takes the last step, so scanning resumes right
                    // after the match and matches never overlap.
                    at += m_texts[i].size() - 1;
                    copied = at + 1;
                    break;
                }
            }
        }
        if (copied == 0) {
            return text;
        }
        out.append(text, copied);
        return out;
    }

    std::vector<std::string> m_texts;
    std::array<bool, 256> m_starts{};
    std::string m_open;
};

} // namespace

jinja::Value ChatMessage::templateValue(bool parts) const {
    jinja::Value::Object members{{"role", roleName(role)}, {"content", content}};
    if (parts && role != Role::tool) {
        jinja::Value::List list;
        for (std::size_t i = 0; i < images.size(); ++i) {
            list.emplace_back(jinja::Value::object({{"type", "image"}}));
        }
        list.emplace_back(jinja::Value::object({{"type", "text"}, {"text", content}}));
        members[1].second = jinja::Value(std::move(list));
    }
    if (!toolCalls.empty()) {
        jinja::Value::List calls;
        for (const auto &call : toolCalls) {
            jinja::Value::Object entry;
            if (call.id) {
                entry.emplace_back("id", *call.id);
            }
            entry.emplace_back("type", "function");
            entry.emplace_back("function", jinja::Value::object({{"name", call.name},
                                                                 {"arguments", call.arguments}}));
            calls.emplace_back(std::move(entry));
        }
        members.emplace_back("tool_calls", std::move(calls));
    }
    if (toolCallID) {
        members.emplace_back("tool_call_id", *toolCallID);
    }
    if (toolName) {
        members.emplace_back("name", *toolName);
    }
    return jinja::Value(std::move(members));
}

ChatConversation::ChatConversation(std::shared_ptr<ModelContainer> container,
                                   std::optional<std::string> instructions,
                                   std::vector<ChatMessage> history, ChatParameters parameters,
                                   jinja::Value::Object additionalContext,
                                   std::optional<std::vector<jinja::Value>> tools)
    : m_container(std::move(container))
    , m_instructions(std::move(instructions))
    , m_history(std::move(history))
    , m_parameters(std::move(parameters))
    , m_additionalContext(std::move(additionalContext))
    , m_tools(std::move(tools))
    , m_session(m_container->model())
    , m_inputs{[this](std::int32_t token) -> const float * {
                   // Undoes the numbering of visionPrompt: token -5 is row 4. An ordinary token
                   // such as 7 gives -8, which lies below every image's first row, so the lookup
                   // ends with null. Widening comes before the negation, so that the lowest 32-bit
                   // value does not overflow.
                   const std::int64_t row = -static_cast<std::int64_t>(token) - 1;
                   const auto hidden =
                       static_cast<std::size_t>(m_container->configuration().hiddenSize);
                   for (const auto &image : m_images) {
                       if (row >= image.first && row < image.first + image.rows) {
                           // The features are stored row after row, hiddenSize floats each; the
                           // pointer goes into m_images and holds only until visionPrompt replaces
                           // them.
                           return image.features.data() +
                                  static_cast<std::size_t>(row - image.first) * hidden;
                       }
                   }
                   return nullptr;
               },
               {},
               {}} {}

std::vector<std::int32_t> ChatConversation::prompt(const std::vector<ChatMessage> &messages,
                                                   const std::stop_token &stop) {
    const bool vision = m_container->vision() != nullptr;
    std::vector<jinja::Value> rendered;
    if (m_instructions) {
        jinja::Value content(*m_instructions);
        if (vision) {
            content = jinja::Value(jinja::Value::List{
                jinja::Value::object({{"type", "text"}, {"text", *m_instructions}})});
        }
        rendered.push_back(jinja::Value::object({{"role", "system"}, {"content", content}}));
    }
    // Pointers into both vectors, in the order of the rendered messages, from which visionPrompt
    // takes the images. They hold for this call only; streamTurn extends the history after it.
    std::vector<const ChatMessage *> all;
    for (const auto &message : m_history) {
        all.push_back(&message);
    }
    for (const auto &message : messages) {
        all.push_back(&message);
    }
    for (const auto *message : all) {
        rendered.push_back(message->templateValue(vision));
    }
    return vision ? visionPrompt(rendered, all, stop)
                  : m_container->tokenizer().applyChatTemplate(rendered, m_tools,
                                                               m_additionalContext, stop);
}

void ChatConversation::streamTurn(const std::vector<ChatMessage> &messages,
                                  const std::function<bool(const chat::Event &)> &onEvent,
                                  const std::stop_token &stop) {
    const bool vision = m_container->vision() != nullptr;
    // Cleared first, so that a prompt that cannot be rendered leaves no figures of the turn
    // before.
    m_turnReport.reset();
    const auto tokens = prompt(messages, stop);
    // The new messages join only after rendering: earlier they would stand in the prompt twice,
    // and a rendering failure would leave them in the history.
    m_history.insert(m_history.end(), messages.begin(), messages.end());

    // The session listens to this source alone, which the caller's stop and a callback returning
    // false both trigger. The caller's own token thus still tells whether the caller asked for the
    // stop.
    std::stop_source released;
    const std::stop_callback forward(stop, [&released] { released.request_stop(); });
    const bool offersTools = m_tools && !m_tools->empty();
    ToolCallParser parser(offersTools ? m_container->toolCallFormat() : ToolCallFormat::none,
                          [] { return std::string(); });
    auto detokenizer = m_container->tokenizer().makeStreamingDetokenizer();
    ChatMessage answer;
    answer.role = ChatMessage::Role::assistant;
    bool open = true;

    // Records each event in the answer before handing it on, so the history also holds the event
    // at which the callback let go. Events after that one are dropped from both.
    const auto deliver = [&](std::vector<ToolCallParser::Event> events) {
        for (auto &event : events) {
            if (!open) {
                break;
            }
            if (auto *text = std::get_if<ToolCallParser::Text>(&event)) {
                answer.content += text->text;
                open = onEvent(chat::Chunk{std::move(text->text)});
                continue;
            }
            auto &call = std::get<core::ToolCall>(event);
            // Arguments that are not an object become an empty one, since the history and the
            // event both promise an object.
            if (call.arguments.objectValue() == nullptr) {
                call.arguments = core::JSONValue(core::JSONValue::Object{});
            }
            std::optional<std::string> id;
            if (!call.id.empty()) {
                id = call.id;
            }
            answer.toolCalls.push_back(
                {call.name, jinja::Value::fromJSON(call.arguments).object(), id});
            open = onEvent(chat::ToolCall{call.name, std::move(call.arguments), std::move(id)});
        }
        if (!open) {
            released.request_stop();
        }
    };
    const auto feed = [&](const std::string &text) {
        if (open && !text.empty()) {
            deliver(parser.consume(text));
        }
    };

    GenerationLimits limits;
    limits.maxTokens = m_parameters.maxTokens;
    limits.maxContextTokens = m_parameters.maxKVSize;
    // Called on the spot so that both ways out set m_turnReport: the return value on success, the
    // session's partly filled report before the error goes on.
    const auto report = [&] {
        try {
            return m_session.respond(
                tokens, m_parameters.sampling, limits, m_container->endTokens(),
                [&](std::int32_t token) { feed(detokenizer.append(token)); }, released.get_token(),
                vision ? &m_inputs : nullptr);
        } catch (...) {
            m_turnReport = m_session.lastReport();
            throw;
        }
    }();
    m_turnReport = report;
    // Held-back text is given out only after a turn that ended by itself. The detokenizer is
    // flushed first because its last characters still have to pass through the parser, whose own
    // flush must come last.
    if (open && !stop.stop_requested() && report.stopCause != StopCause::cancelled) {
        feed(detokenizer.finish());
        if (open) {
            deliver(parser.finish());
        }
        if (open) {
            (void)onEvent(chat::Completion{report});
        }
    }
    // An answer cut short by a stop or by the callback is kept too, with as much of it as was
    // delivered, so the next prompt includes it.
    m_history.push_back(std::move(answer));
}

std::vector<std::int32_t>
ChatConversation::visionPrompt(const std::vector<jinja::Value> &rendered,
                               const std::vector<const ChatMessage *> &messages,
                               const std::stop_token &stop) {
    const VisionModel &vision = *m_container->vision();
    const ReservedTexts reserved(vision.reservedTexts());
    std::vector<jinja::Value> escapedMessages;
    for (const auto &message : rendered) {
        escapedMessages.push_back(reserved.escaped(message));
    }
    std::optional<std::vector<jinja::Value>> escapedTools;
    if (m_tools) {
        escapedTools.emplace();
        for (const auto &tool : *m_tools) {
            escapedTools->push_back(reserved.escaped(tool));
        }
    }
    const jinja::Value escapedContext = reserved.escaped(jinja::Value(m_additionalContext));
    std::string text;
    try {
        text = m_container->tokenizer().upstream()->renderChatTemplate(
            escapedMessages, escapedTools, escapedContext.object());
    } catch (const TokenizerError &error) {
        if (error.kind() == TokenizerError::Kind::missingChatTemplate) {
            throw MissingChatTemplateError();
        }
        throw;
    }
    // Each image of the prompt, encoded once for the whole conversation.
    std::vector<EncodedImage> images;
    for (const auto *message : messages) {
        for (const auto &bitmap : message->images) {
            // Looks the picture up among those of the prompt before; a match brings its old row
            // numbers along. The negative tokens then come out the same, which lets the session
            // match them against its cache.
            const std::size_t digest = digestOf(*bitmap);
            const auto known =
                std::find_if(m_images.begin(), m_images.end(),
                             [&](const EncodedImage &e) { return e.digest == digest; });
            if (known != m_images.end()) {
                images.push_back(*known);
                continue;
            }
            const auto processed = vision.process(*bitmap, m_parameters.imageProcessing);
            EncodedImage encoded{digest,
                                 m_nextImageRow,
                                 processed.featureRows,
                                 processed.promptText,
                                 processed.positionGrid,
                                 vision.encode(processed, m_container->model().pool(), stop)};
            // Row numbers are handed out once and not reused, so a cached negative token cannot
            // come to mean another image's features.
            m_nextImageRow += encoded.rows;
            // The bound keeps each token -(row) - 1 within 32 bits: the last row allowed, 2^30 -
            // 1, becomes -2^30.
            if (m_nextImageRow > (std::int64_t{1} << 30)) {
                throw core::ZorvaError::local("This conversation holds too many images.");
            }
            images.push_back(std::move(encoded));
        }
    }
    m_images = images;
    // The template's text between markers as the tokenizer reads it, each escaped text as plain
    // text; each marker's image as its own prompt text, whose image tokens its features take,
    // in order. Only the template itself can write a marker now.
    const std::string_view marker = vision.marker();
    const auto &tokenizer = *m_container->tokenizer().upstream();
    const std::int32_t imageToken = m_container->imageTokenID();
    std::vector<std::int32_t> tokens;
    // Multimodal rotary positions: text one after another, an image's tokens on its grid from
    // the position after the text before it, the text after it past its largest side.
    const bool placed3D = !m_container->configuration().mropeSection.empty();
    auto &positions = m_inputs.positions;
    auto &blocks = m_inputs.blocks;
    positions.clear();
    blocks.clear();
    std::int32_t next = 0;
    // Gives each token that has no position yet the next one, equal on all three axes. Image
    // tokens on a grid set their own, so positions and tokens have to stay equally long. Without
    // rotary sections the positions stay empty.
    const auto placeText = [&] {
        while (placed3D && positions.size() < tokens.size()) {
            positions.push_back({next, next, next});
            ++next;
        }
    };
    const auto append = [&](const std::vector<std::int32_t> &more) {
        tokens.insert(tokens.end(), more.begin(), more.end());
        placeText();
    };
    std::size_t placed = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = text.find(marker, at);
        const auto escape = reserved.next(text, at);
        const std::size_t until = std::min(found, escape ? escape->at : std::string::npos);
        append(tokenizer.encode(std::string_view(text).substr(at, until - at), false, stop));
        if (until == std::string::npos) {
            break;
        }
        if (escape && escape->at == until) {
            append(tokenizer.encodeLiteral(reserved.text(escape->index)));
            at = escape->end;
            continue;
        }
        // A marker too many pushes `placed` past the image count, so the check after the loop
        // throws for it just as for a marker too few.
        if (placed == images.size()) {
            ++placed;
            break;
        }
        const auto &image = images[placed++];
        const auto &[gridT, gridH, gridW] = image.positionGrid;
        std::int64_t row = 0;
        std::int32_t start = 0;
        std::size_t firstRow = 0;
        std::size_t endRow = 0;
        for (auto token : tokenizer.encode(image.promptText, false)) {
            // Tokens around the image, and image tokens beyond its rows, stay as they are. With 4
            // rows, a fifth image token remains in the prompt and the last check throws; with only
            // 3, the row count below throws.
            if (token != imageToken || row >= image.rows) {
                tokens.push_back(token);
                placeText();
                continue;
            }
            if (row == 0) {
                start = next;
                firstRow = tokens.size();
            }
            // Row 0 of an image whose first row is 4 becomes token -5, which the lookup in the
            // constructor turns back into 4.
            tokens.push_back(static_cast<std::int32_t>(-(image.first + row) - 1));
            endRow = tokens.size();
            if (placed3D && gridH * gridW > 0) {
                // Rows run through the grid by width, then height, then time. With a grid of 1, 2,
                // 3 and start 10, row 4 gets 10, 11, 11; the text after the image goes on at 13,
                // past the largest side.
                positions.push_back({static_cast<std::int32_t>(start + row / (gridH * gridW)),
                                     static_cast<std::int32_t>(start + row / gridW % gridH),
                                     static_cast<std::int32_t>(start + row % gridW)});
                next = static_cast<std::int32_t>(start + std::max({gridT, gridH, gridW}));
            } else {
                placeText();
            }
            ++row;
        }
        // The half-open range from the first image token to just past the last, with tokens
        // between them included; the session runs it in one pass.
        if (vision.readsImagesWhole() && row > 0) {
            blocks.emplace_back(firstRow, endRow);
        }
        if (row != image.rows) {
            throw core::ZorvaError::local("The image's prompt text holds " + std::to_string(row) +
                                          " image tokens where its features fill " +
                                          std::to_string(image.rows) + ".");
        }
        at = found + marker.size();
    }
    if (placed != images.size()) {
        throw core::ZorvaError::local(
            "The chat template did not place every image of the conversation.");
    }
    if (std::find(tokens.begin(), tokens.end(), imageToken) != tokens.end()) {
        throw core::ZorvaError::local("The prompt holds an image token without its image.");
    }
    return tokens;
}

} // namespace zorva::local
