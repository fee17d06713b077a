#pragma once

#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"

#include <memory>
#include <string>
#include <vector>

// The parsed form of a template, shared by the parser and the renderer.
namespace zorva::local::jinja::ast {

struct Expr {
    enum class Op {
        literal,   // literal
        name,      // name
        list,      // children
        tuple,     // children
        dict,      // children: key, value, key, value, ...
        attribute, // children[0] . name
        item,      // children[0] [ children[1] ]
        slice,     // children[0] [ children[1] : children[2] : children[3] ] (each may be null)
        call,      // children[0] ( arguments )
        filter,    // children[0] | name ( arguments )
        test,      // children[0] is [not] name ( arguments )
        negate,    // - children[0]
        plus,      // + children[0]
        logicalNot,
        logicalAnd,
        logicalOr,
        binary,    // children[0] name children[1], name one of + - * / // % ** ~
        compare,   // children[0] operators[0] children[1] operators[1] children[2] ...
        condition, // children[1] if children[0] else children[2] (may be null)
    };
    Op op = Op::literal;
    int line = 0;
    Value literal;
    std::string name;
    std::vector<std::unique_ptr<Expr>> children;
    // Calls, filters and tests: the arguments follow the subject in `children`; the last
    // `keywords.size()` of them are keyword arguments with these names.
    std::vector<std::string> keywords;
    std::vector<std::string> operators;
    bool negated = false;
};

using ExprPtr = std::unique_ptr<Expr>;

struct Node;
using Body = std::vector<Node>;

struct Node {
    enum class Type {
        text,        // text
        output,      // expr
        branch,      // exprs: conditions; bodies: one per condition, then the else body
        loop,        // names: targets; expr: iterable; exprs[0]: filter (may be null);
                     // bodies[0]: body, bodies[1]: else body
        assign,      // names: targets (or names[0] the namespace and text the member); expr
        assignBlock, // names[0]; bodies[0]
        macro,       // text: name; names: parameters; exprs: defaults (null when none)
        loopBreak,
        loopContinue,
        passThrough, // bodies[0], rendered as it is (generation blocks)
    };
    Type type = Type::text;
    int line = 0;
    std::string text;
    ExprPtr expr;
    std::vector<ExprPtr> exprs;
    std::vector<std::string> names;
    std::vector<Body> bodies;
};

} // namespace zorva::local::jinja::ast

namespace zorva::local::jinja {

struct Template::Program {
    ast::Body body;
};

// Parses a template; fails with TemplateError (syntax or unsupported).
[[nodiscard]] std::shared_ptr<const Template::Program> parseTemplate(std::string_view source);

} // namespace zorva::local::jinja
