/*
 * Keeps the page addresses as compile-time string views over literals, so using them needs no
 * allocation and no start-up order. Being inline, each stays a single object however many source
 * files include the header, which may therefore be included freely.
 */
#pragma once

#include <string_view>

// The documentation pages the catalogue's rows were taken from.
namespace zorva::providers::CuratedCatalog::pages {

inline constexpr std::string_view openAIPricing = "https://platform.openai.com/docs/pricing";
inline constexpr std::string_view openAIModels = "https://platform.openai.com/docs/models";
inline constexpr std::string_view anthropicPricing =
    "https://docs.anthropic.com/en/docs/about-claude/pricing";
inline constexpr std::string_view geminiPricing = "https://ai.google.dev/gemini-api/docs/pricing";
inline constexpr std::string_view deepSeekPricing =
    "https://api-docs.deepseek.com/quick_start/pricing";
inline constexpr std::string_view moonshotChatAPI = "https://platform.moonshot.ai/docs/api/chat";

} // namespace zorva::providers::CuratedCatalog::pages
