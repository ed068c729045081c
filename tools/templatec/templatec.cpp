// Build-time compiler for the report templates: turns each template file
// into one C++ function that appends the document to a string.
//
//   templatec OUT.cpp OUT.hpp NAMESPACE INCLUDE TYPE NAME=FILE...
//
// Template language (a value is always written escaped; there is no raw form):
//   {{expr}}                  escaped value (text, optional text, integer)
//   {{#if expr}} {{else}} {{/if}}
//   {{#each expr as item}} {{/each}}
//   {{#with expr as name}} {{else}} {{/with}}   an optional value, bound when present
//   {{> name}}                another template of the same run, same view
//   {{! comment}}
// Expressions are C++; a bare identifier that is not bound by each/with and
// not called as a function is read from the view (`v.`). A line that holds
// nothing but one block tag leaves no trace in the output. Fixed text is
// written with CRLF line ends.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
    std::string message;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Drops lines that hold only one block tag, so the output has no blank lines
// where the template has control structure.
std::string strip_standalone_tags(const std::string& text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        const bool has_nl = nl != std::string::npos;
        std::string line = text.substr(pos, has_nl ? nl - pos : std::string::npos);
        pos = has_nl ? nl + 1 : text.size();
        const std::string t = trim(line);
        const bool one_tag = t.size() > 4 && t.rfind("{{", 0) == 0 && t.find("{{", 2) == std::string::npos &&
                             t.compare(t.size() - 2, 2, "}}") == 0;
        const bool block = one_tag && (t[2] == '#' || t[2] == '/' || t[2] == '!' || t[2] == '>' ||
                                       trim(t.substr(2, t.size() - 4)) == "else");
        if (block) {
            out += t;
        } else {
            out += line;
            if (has_nl) out += '\n';
        }
    }
    return out;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const std::set<std::string> kKeywords{"true", "false", "nullptr", "static_cast", "std", "v"};

// Prefixes the view's free names with "v.".
std::string qualify(const std::string& expr, const std::vector<std::string>& bound) {
    std::string out;
    std::size_t i = 0;
    while (i < expr.size()) {
        char c = expr[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < expr.size() && expr[j] != c) j += expr[j] == '\\' ? 2 : 1;
            out += expr.substr(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < expr.size() && ident_char(expr[i])) out += expr[i++];
            continue;
        }
        if (!ident_start(c)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < expr.size() && ident_char(expr[j])) ++j;
        const std::string name = expr.substr(i, j - i);
        std::size_t k = j;
        while (k < expr.size() && expr[k] == ' ') ++k;
        const bool called = k < expr.size() && expr[k] == '(';
        std::string before = trim(out);
        const bool member =
            !before.empty() && (before.back() == '.' ||
                                (before.size() >= 2 && (before.compare(before.size() - 2, 2, "->") == 0 ||
                                                        before.compare(before.size() - 2, 2, "::") == 0)));
        bool is_bound = false;
        for (const auto& b : bound) is_bound = is_bound || b == name;
        if (!called && !member && !is_bound && kKeywords.count(name) == 0) out += "v.";
        out += name;
        i = j;
    }
    return out;
}

std::string c_literal(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\n':
                out += "\\r\\n\"\n    \"";
                break;
            case '\r':
                break;  // line ends are written as CRLF whatever the file holds
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '?':
                out += "\\?";
                break;  // no trigraphs
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

struct Block {
    std::string kind;  // if, each, with
    std::size_t bound_count;
};

std::string compile(const std::string& name, const std::string& source, const std::string& type) {
    const std::string text = strip_standalone_tags(source);
    std::ostringstream code;
    code << "void render_" << name << "(std::string& out, [[maybe_unused]] const " << type << "& v) {\n";
    std::vector<std::string> bound;
    std::vector<Block> blocks;
    std::string indent = "    ";
    std::size_t pos = 0;
    std::size_t line = 1;
    auto fail = [&](const std::string& what) {
        throw Failure{name + ": line " + std::to_string(line) + ": " + what};
    };
    auto emit_text = [&](const std::string& t) {
        if (t.empty()) return;
        code << indent << "out.append(" << c_literal(t) << ");\n";
    };
    while (pos < text.size()) {
        auto open = text.find("{{", pos);
        const std::string chunk =
            text.substr(pos, open == std::string::npos ? std::string::npos : open - pos);
        for (char c : chunk) line += c == '\n';
        emit_text(chunk);
        if (open == std::string::npos) break;
        auto close = text.find("}}", open);
        if (close == std::string::npos) fail("unclosed {{");
        const std::string tag = trim(text.substr(open + 2, close - open - 2));
        pos = close + 2;
        if (tag.empty()) fail("empty tag");
        auto word_after = [&](std::size_t skip) { return trim(tag.substr(skip)); };
        auto split_as = [&](const std::string& rest, std::string& expr, std::string& var) {
            auto as = rest.rfind(" as ");
            if (as == std::string::npos) fail("expected 'as NAME' in {{" + tag + "}}");
            expr = trim(rest.substr(0, as));
            var = trim(rest.substr(as + 4));
        };
        if (tag[0] == '!') continue;
        if (tag.rfind("#if ", 0) == 0) {
            code << indent << "if (truthy(" << qualify(word_after(4), bound) << ")) {\n";
            blocks.push_back({"if", bound.size()});
            indent += "    ";
        } else if (tag.rfind("#each ", 0) == 0) {
            std::string expr, var;
            split_as(word_after(6), expr, var);
            code << indent << "for (const auto& " << var << " : " << qualify(expr, bound) << ") {\n";
            blocks.push_back({"each", bound.size()});
            bound.push_back(var);
            indent += "    ";
        } else if (tag.rfind("#with ", 0) == 0) {
            std::string expr, var;
            split_as(word_after(6), expr, var);
            code << indent << "if (const auto& with_" << var << " = " << qualify(expr, bound) << "; with_"
                 << var << ") {\n"
                 << indent << "    const auto& " << var << " = *with_" << var << ";\n";
            blocks.push_back({"with", bound.size()});
            bound.push_back(var);
            indent += "    ";
        } else if (tag == "else") {
            if (blocks.empty() || blocks.back().kind == "each") fail("{{else}} outside if/with");
            bound.resize(blocks.back().bound_count);
            code << indent.substr(4) << "} else {\n";
        } else if (tag[0] == '/') {
            const std::string kind = trim(tag.substr(1));
            if (blocks.empty() || blocks.back().kind != kind) fail("unexpected {{/" + kind + "}}");
            bound.resize(blocks.back().bound_count);
            blocks.pop_back();
            indent.resize(indent.size() - 4);
            code << indent << "}\n";
        } else if (tag[0] == '>') {
            code << indent << "render_" << word_after(1) << "(out, v);\n";
        } else if (tag[0] == '#') {
            fail("unknown block {{" + tag + "}}");
        } else {
            code << indent << "put(out, " << qualify(tag, bound) << ");\n";
        }
    }
    if (!blocks.empty()) fail("unclosed {{#" + blocks.back().kind + "}}");
    code << "}\n\n";
    return code.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: templatec OUT.cpp OUT.hpp NAMESPACE INCLUDE TYPE NAME=FILE...\n";
        return 2;
    }
    const std::string out_cpp = argv[1], out_hpp = argv[2], ns = argv[3], include = argv[4], type = argv[5];
    try {
        std::ostringstream decls, defs;
        for (int i = 6; i < argc; ++i) {
            const std::string arg = argv[i];
            const auto eq = arg.find('=');
            if (eq == std::string::npos) throw Failure{"expected NAME=FILE, got " + arg};
            const std::string name = arg.substr(0, eq);
            decls << "void render_" << name << "(std::string& out, const " << type << "& v);\n";
            defs << compile(name, read_file(arg.substr(eq + 1)), type);
        }
        std::ofstream hpp(out_hpp, std::ios::binary);
        hpp << "#pragma once\n// Generated by templatec from the report templates; do not edit.\n#include "
               "<string>\n"
            << "#include \"" << include << "\"\n\nnamespace " << ns << " {\n\n"
            << decls.str() << "\n}  // namespace " << ns << "\n";
        std::ofstream cpp(out_cpp, std::ios::binary);
        cpp << "// Generated by templatec from the report templates; do not edit.\n"
            << "#include \"" << out_hpp.substr(out_hpp.find_last_of('/') + 1) << "\"\n\nnamespace " << ns
            << " {\n\n"
            << decls.str() << "\n"
            << defs.str() << "}  // namespace " << ns << "\n";
        if (!hpp || !cpp) throw Failure{"cannot write the output"};
    } catch (const Failure& f) {
        std::cerr << "templatec: " << f.message << "\n";
        return 1;
    }
    return 0;
}
