#include "engine/Script.h"

#include "engine/Console.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>

namespace quorlin_host {
namespace {

struct Token {
    std::wstring text;
    bool quoted = false;
};

bool Blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// From the opening quote at pos to just past the closing one; false when the line ends first.
// Tab aside, no control character has a place in a cell's text, and a NUL would cut it short.
bool Control(wchar_t c)
{
    return (c < 0x20 && c != L'\t') || c == 0x7F;
}

std::wstring CodeOf(wchar_t c)
{
    wchar_t code[8];
    std::swprintf(code, 8, L"U+%04X", static_cast<unsigned>(c));
    return code;
}

bool ReadQuoted(const std::wstring& line, size_t& pos, std::wstring* text)
{
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] != L'"') {
            *text += line[pos];
            continue;
        }
        if (pos + 1 < line.size() && line[pos + 1] == L'"') {
            *text += L'"';
            ++pos;
            continue;
        }
        ++pos;
        return true;
    }
    return false;
}

bool ReadToken(const std::wstring& line, size_t& pos, Token* token, std::wstring* problem)
{
    if (line[pos] == L'"') {
        token->quoted = true;
        if (!ReadQuoted(line, pos, &token->text)) {
            *problem = L"the text \"" + token->text + L" has no closing quote";
            return false;
        }
        for (size_t k = 0; k < token->text.size(); ++k)
            if (Control(token->text[k])) {
                *problem = L"the control character " + CodeOf(token->text[k]) + L" stands inside a text, after " +
                           Quoted(token->text.substr(0, k)) + L": no cell's text may hold one";
                return false;
            }
        if (pos < line.size() && !Blank(line[pos])) {
            *problem = L"the text " + Quoted(token->text) + L" runs into the next word: put a blank between them";
            return false;
        }
        return true;
    }
    const size_t start = pos;
    while (pos < line.size() && !Blank(line[pos]))
        ++pos;
    token->text = line.substr(start, pos - start);
    if (token->text.find(L'"') != std::wstring::npos) {
        *problem = L"a quote inside the word " + token->text + L": a text goes whole in double quotes";
        return false;
    }
    return true;
}

// The words of a line up to a comment: a word that begins with # starts one.
bool Tokenize(const std::wstring& line, std::vector<Token>* tokens, std::wstring* problem)
{
    for (size_t pos = 0;;) {
        while (pos < line.size() && Blank(line[pos]))
            ++pos;
        if (pos == line.size() || line[pos] == L'#')
            return true;
        Token token;
        if (!ReadToken(line, pos, &token, problem))
            return false;
        tokens->push_back(token);
    }
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

std::wstring Listed(const std::vector<const wchar_t*>& names)
{
    std::wstring list;
    for (const wchar_t* name : names)
        list += (list.empty() ? L"" : L", ") + std::wstring(name);
    return list;
}

std::wstring UnknownName(const std::wstring& name, const std::vector<Form>& forms, const wchar_t* kind)
{
    std::vector<const wchar_t*> names;
    for (const Form& form : forms) {
        if (SameIgnoringCase(name, form.name))
            return L"unknown " + std::wstring(kind) + L" " + Quoted(name) + L" (names keep their case: " +
                   form.name + L")";
        names.push_back(form.name);
    }
    return L"unknown " + std::wstring(kind) + L" " + Quoted(name) + L"; the " + kind + L"s are " + Listed(names);
}

// "2 arguments (row col)", "2 or 3 arguments (row col [text])".
std::wstring Arity(const Form& form)
{
    const size_t most = form.params.size();
    std::wstring count = std::to_wstring(form.required);
    if (most == form.required + 1)
        count += L" or " + std::to_wstring(most);
    else if (most > form.required)
        count += L" to " + std::to_wstring(most);
    std::wstring names;
    for (size_t k = 0; k < most; ++k) {
        const std::wstring name = form.params[k].name;
        names += (k ? L" " : L"") + (k < form.required ? name : L"[" + name + L"]");
    }
    return count + (most == 1 ? L" argument" : L" arguments") + (names.empty() ? L"" : L" (" + names + L")");
}

// A number that fits a long; otherwise the problem, in words, after the value's name.
bool ParseNumber(const std::wstring& text, long* number, std::wstring* problem)
{
    wchar_t* end = nullptr;
    errno = 0;
    if (!text.empty() && (std::iswdigit(text[0]) || text[0] == L'-' || text[0] == L'+'))
        *number = std::wcstol(text.c_str(), &end, 10);
    if (!end || end == text.c_str() || *end != L'\0') {
        *problem = text + L" is not a number";
        return false;
    }
    if (errno == ERANGE) {
        *problem = text + L" is too " + (text[0] == L'-' ? L"small: the least is " + std::to_wstring(LONG_MIN)
                                                          : L"large: the most is " + std::to_wstring(LONG_MAX));
        return false;
    }
    return true;
}

bool ParseValue(const Param& param, const Token& token, Value* value, std::wstring* problem)
{
    const std::wstring name = param.name;
    switch (param.kind) {
    case ParamKind::Number:
        if (token.quoted) {
            *problem = name + L" " + Quoted(token.text) + L" is not a number";
            return false;
        }
        if (!ParseNumber(token.text, &value->number, problem)) {
            *problem = name + L" " + *problem;
            return false;
        }
        return true;
    case ParamKind::Text:
        if (!token.quoted) {
            *problem = name + L" " + token.text + L" is not in double quotes";
            return false;
        }
        value->text = token.text;
        return true;
    case ParamKind::Word:
        for (const wchar_t* word : param.words)
            if (!token.quoted && token.text == word) {
                value->text = word;
                return true;
            }
        *problem = name + L" " + (token.quoted ? Quoted(token.text) : token.text) + L" is not one of " +
                   Listed(param.words);
        return false;
    }
    return false;
}

std::wstring SourceOf(const Form& form, const std::vector<Value>& values)
{
    std::wstring source = form.name;
    for (size_t k = 0; k < values.size(); ++k) {
        const ParamKind kind = form.params[k].kind;
        source += L" ";
        source += kind == ParamKind::Number ? std::to_wstring(values[k].number)
                  : kind == ParamKind::Text ? Quoted(values[k].text)
                                            : values[k].text;
    }
    return source;
}

bool ParseLine(const std::vector<Token>& tokens, const std::vector<Form>& forms, const wchar_t* kind, Line* line,
               std::wstring* problem)
{
    const Token& name = tokens[0];
    size_t index = 0;
    while (index < forms.size() && (name.quoted || name.text != forms[index].name))
        ++index;
    if (index == forms.size()) {
        *problem = UnknownName(name.text, forms, kind);
        return false;
    }
    const Form& form = forms[index];
    const size_t given = tokens.size() - 1;
    if (given < form.required || given > form.params.size()) {
        *problem = std::wstring(form.name) + L" takes " + Arity(form) + L", not " + std::to_wstring(given);
        return false;
    }
    line->form = index;
    line->values.resize(given);
    for (size_t k = 0; k < given; ++k)
        if (!ParseValue(form.params[k], tokens[k + 1], &line->values[k], problem))
            return false;
    line->source = SourceOf(form, line->values);
    return true;
}

}  // namespace

std::vector<Line> ParseLines(const std::wstring& file, const std::wstring& content, const std::vector<Form>& forms,
                             const wchar_t* kind)
{
    std::vector<Line> lines;
    int number = 0;
    for (size_t start = 0; start < content.size();) {
        // CR, LF and CR LF each end a line.
        size_t end = content.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = content.size();
        const std::wstring text = content.substr(start, end - start);
        start = end + (content.compare(end, 2, L"\r\n") == 0 ? 2 : 1);
        ++number;
        std::vector<Token> tokens;
        std::wstring problem;
        Line line{number, 0, {}, {}};
        if (Tokenize(text, &tokens, &problem) && (tokens.empty() || ParseLine(tokens, forms, kind, &line, &problem))) {
            if (!tokens.empty())
                lines.push_back(line);
            continue;
        }
        throw HostError(kExitBadInput, file + L":" + std::to_wstring(number) + L": " + problem);
    }
    return lines;
}

std::wstring Quoted(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    for (wchar_t c : text)
        quoted += c == L'"' ? L"\"\"" : std::wstring(1, c);
    return quoted + L"\"";
}

bool FormatLine(const std::wstring& name, const std::vector<CComVariant>& args, std::wstring* line)
{
    *line = name;
    for (const CComVariant& arg : args) {
        CComVariant plain;
        if (FAILED(VariantCopyInd(&plain, const_cast<CComVariant*>(&arg))))
            return false;
        const VARTYPE type = V_VT(&plain);
        const bool integer = type == VT_I1 || type == VT_I2 || type == VT_I4 || type == VT_INT || type == VT_UI1 ||
                             type == VT_UI2 || type == VT_UI4 || type == VT_UINT;
        CComVariant text;
        if (FAILED(VariantChangeTypeEx(&text, &plain, LOCALE_INVARIANT, 0, VT_BSTR)))
            return false;
        const std::wstring value(V_BSTR(&text), SysStringLen(V_BSTR(&text)));
        if (value.find_first_of(L"\r\n") != std::wstring::npos)
            return false;
        *line += L" " + (integer ? value : Quoted(value));
    }
    return true;
}

}  // namespace quorlin_host
