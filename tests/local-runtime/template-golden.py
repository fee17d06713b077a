#!/usr/bin/env python3
"""Writes the prompts that the reference Jinja engine renders from the chat templates the tests
use, with the environment models are rendered with (sandboxed, trim_blocks, lstrip_blocks, loop
controls, raise_exception, strftime_now at a fixed time, tojson keeping key order).
Run once, by hand, where python3-jinja2 is installed (it is not needed to build or test):
    python3 tests/local-runtime/template-golden.py
The real templates come from the tokenizer cache that scripts/fetch-tokenizers fills."""

import datetime
import json
import os
import pathlib

import jinja2
from jinja2.ext import loopcontrols
from jinja2.sandbox import ImmutableSandboxedEnvironment

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE.parent.parent / "Packages" / "ZorvaLocal" / "Tests" / "Fixtures"
CACHE = pathlib.Path(os.environ.get("ZORVA_TOKENIZER_CACHE") or
                     pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
                     / "zorva" / "tokenizers")
NOW = datetime.datetime(2026, 3, 7, 14, 5, 9)


def environment():
    def raise_exception(message):
        raise jinja2.exceptions.TemplateError(message)

    def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
        return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators,
                          sort_keys=sort_keys)

    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True,
                                        extensions=[loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = lambda fmt: NOW.strftime(fmt)
    return env


def templates():
    out = {}
    for name in ["qwen3", "llama3", "gemma3"]:
        config = json.loads((CACHE / name / "tokenizer_config.json").read_text())
        out[name] = {"source": "cache:" + name, "text": config["chat_template"]}
    for path in sorted((FIXTURES / "templates").glob("*.jinja")):
        out[path.stem] = {"source": "file:" + path.name, "text": path.read_text()}
    return out


WEATHER = {"type": "function", "function": {
    "name": "get_weather", "description": "Current weather for a city.",
    "parameters": {"type": "object", "properties": {
        "city": {"type": "string", "description": "City name"},
        "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]}},
        "required": ["city"]}}}
SEARCH = {"type": "function", "function": {
    "name": "search", "description": "Searches the web \u2014 \"quoted\" text.",
    "parameters": {"type": "object", "properties": {"query": {"type": "string"},
                                                     "limit": {"type": "integer"}}}}}

CASES = [
    {"name": "simple", "context": {"messages": [
        {"role": "system", "content": "You are terse."},
        {"role": "user", "content": "Hello!  "}], "add_generation_prompt": True}},
    {"name": "multiTurn", "context": {"messages": [
        {"role": "user", "content": "What is 2+2?"},
        {"role": "assistant", "content": "4"},
        {"role": "user", "content": "And times 3?"}], "add_generation_prompt": True}},
    {"name": "noGenerationPrompt", "context": {"messages": [
        {"role": "user", "content": "Hi"},
        {"role": "assistant", "content": "Hello \u00e9t\u00e9 \U0001F600"}],
        "add_generation_prompt": False}},
    {"name": "toolsAndResults", "context": {"messages": [
        {"role": "system", "content": "Use tools when needed."},
        {"role": "user", "content": "Weather in Paris?"},
        {"role": "assistant", "content": "", "tool_calls": [{"id": "call12345", "type": "function",
            "function": {"name": "get_weather", "arguments": {"city": "Paris", "unit": "celsius"}}}]},
        {"role": "tool", "tool_call_id": "call12345", "name": "get_weather",
         "content": "{\"temp\": 18}"},
        {"role": "user", "content": "Thanks"}],
        "tools": [WEATHER, SEARCH], "add_generation_prompt": True}},
    {"name": "thinkingOff", "context": {"messages": [
        {"role": "user", "content": "Quick answer please"}],
        "add_generation_prompt": True, "enable_thinking": False}},
    {"name": "reasoningHistory", "context": {"messages": [
        {"role": "user", "content": "Plan a trip"},
        {"role": "assistant", "content": "<think>\nConsider budget.\n</think>\n\nGo to Lyon."},
        {"role": "user", "content": "Why?"}], "add_generation_prompt": True,
        "enable_thinking": True}},
    {"name": "rolesOutOfOrder", "context": {"messages": [
        {"role": "assistant", "content": "I start"},
        {"role": "assistant", "content": "twice"}], "add_generation_prompt": True}},
    {"name": "features", "context": {"messages": [{"role": "user", "content": "x"}],
        "people": [{"name": "Ada", "age": 36, "admin": True},
                   {"name": "Bob", "age": 25, "admin": False},
                   {"name": "Cy", "age": 41}]}},
]


def main():
    env = environment()
    cases = json.loads(json.dumps(CASES, sort_keys=True))  # key order as the tests read it
    for case in cases:
        case["context"]["bos_token"] = "<BOS>"
        case["context"]["eos_token"] = "<EOS>"
    results = {}
    all_templates = templates()
    for name, template in all_templates.items():
        compiled = env.from_string(template["text"])
        results[name] = {}
        for case in cases:
            if (case["name"] == "features") != (name == "features"):
                continue
            try:
                results[name][case["name"]] = {"output": compiled.render(**case["context"])}
            except jinja2.exceptions.TemplateError as error:
                kind = "raised" if type(error) is jinja2.exceptions.TemplateError else "runtime"
                results[name][case["name"]] = {"error": str(error), "kind": kind}
    golden = {"now": NOW.isoformat(), "templates": {k: v["source"] for k, v in all_templates.items()},
              "cases": cases, "results": results}
    (FIXTURES / "template-golden.json").write_text(
        json.dumps(golden, ensure_ascii=False, indent=1, sort_keys=True) + "\n")
    print("wrote", FIXTURES / "template-golden.json")


if __name__ == "__main__":
    main()
