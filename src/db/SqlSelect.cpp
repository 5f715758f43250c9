/*
 * Turns one SQL text into a SqlSelect in two passes: Lexer cuts the whole text into tokens ending
 * with an End token, then Parser walks them with a cursor, matching SELECT * FROM, an optional
 * single WHERE equality and an optional ORDER BY list. Either pass throws DbError, with the full
 * statement in its message, at the first thing it cannot accept.
 */
#include "SqlSelect.h"
#include "DbError.h"
#include <cctype>

namespace db {

namespace {

struct Token {
    enum Kind { End, Word, Quoted, String, Number, Symbol } kind = End;
    std::string text;
};

class Lexer {
public:
    explicit Lexer(const std::string& sql) : sql_(sql) {}

    // The last token is always End, which lets the parser peek at the current token without ever
    // reading past the vector.
    std::vector<Token> tokens()
    {
        std::vector<Token> out;
        for (;;) {
            Token t = next();
            out.push_back(t);
            if (t.kind == Token::End)
                return out;
        }
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        throw DbError("Unsupported SQL statement (" + why + "): " + sql_);
    }

    // Text up to the closing character; a doubled closing character stands for itself.
    std::string delimited(char close)
    {
        std::string s;
        for (;;) {
            if (pos_ >= sql_.size())
                fail(std::string("missing closing ") + close);
            const char c = sql_[pos_++];
            if (c == close) {
                // Example: for 'O''Brien' the quote after O is followed by a second one, so one
                // quote is kept and reading goes on; the quote after Brien ends it, giving
                // O'Brien.
                if (pos_ < sql_.size() && sql_[pos_] == close) {
                    s += close;
                    ++pos_;
                    continue;
                }
                return s;
            }
            s += c;
        }
    }

    Token next()
    {
        while (pos_ < sql_.size() && std::isspace(static_cast<unsigned char>(sql_[pos_])))
            ++pos_;
        if (pos_ >= sql_.size())
            return {};
        const char c = sql_[pos_];
        if (c == '"' || c == '[') {
            ++pos_;
            return {Token::Quoted, delimited(c == '"' ? '"' : ']')};
        }
        if (c == '\'') {
            ++pos_;
            return {Token::String, delimited('\'')};
        }
        // Word characters include '.', '#' and every byte from 0x80 up, so a dotted name or one in
        // 8-bit text lexes as a single Word.
        const auto isWord = [](unsigned char ch) { return std::isalnum(ch) || ch == '_' || ch == '.' || ch == '#' || ch >= 0x80; };
        // A sign counts as part of a number only when a digit follows directly, so -5 is one
        // Number token while a lone - is rejected below.
        if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && pos_ + 1 < sql_.size() &&
                                                             std::isdigit(static_cast<unsigned char>(sql_[pos_ + 1])))) {
            std::size_t start = pos_++;
            while (pos_ < sql_.size() && (std::isdigit(static_cast<unsigned char>(sql_[pos_])) || sql_[pos_] == '.'))
                ++pos_;
            if (pos_ < sql_.size() && isWord(static_cast<unsigned char>(sql_[pos_])))
                fail("a name may not begin with a digit");
            return {Token::Number, sql_.substr(start, pos_ - start)};
        }
        if (isWord(static_cast<unsigned char>(c))) {
            std::size_t start = pos_;
            while (pos_ < sql_.size() && isWord(static_cast<unsigned char>(sql_[pos_])))
                ++pos_;
            return {Token::Word, sql_.substr(start, pos_ - start)};
        }
        if (c == '*' || c == '=' || c == ',' || c == ';') {
            ++pos_;
            return {Token::Symbol, std::string(1, c)};
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    const std::string& sql_;
    std::size_t pos_ = 0;
};

// Upper-cases the token letter by letter against an upper-case keyword and requires equal length:
// select and Select match SELECT, SELECTED does not.
bool keyword(const Token& t, const char* word)
{
    if (t.kind != Token::Word)
        return false;
    std::size_t i = 0;
    for (; word[i]; ++i)
        if (i >= t.text.size() || std::toupper(static_cast<unsigned char>(t.text[i])) != word[i])
            return false;
    return i == t.text.size();
}

// Bare words listed here cannot serve as table or column names; a quoted name such as [Order] is
// still accepted by name().
bool reserved(const Token& t)
{
    for (const char* w : {"SELECT", "FROM", "WHERE", "ORDER", "BY", "ASC", "DESC", "AND", "OR", "NOT", "GROUP",
                          "HAVING", "UNION", "JOIN", "TOP", "DISTINCT", "INTO", "SET", "VALUES"})
        if (keyword(t, w))
            return true;
    return false;
}

class Parser {
public:
    explicit Parser(const std::string& sql) : sql_(sql), tokens_(Lexer(sql).tokens()) {}

    SqlSelect parse()
    {
        SqlSelect s;
        expectKeyword("SELECT");
        expectSymbol("*", "* after SELECT; only SELECT * is supported");
        expectKeyword("FROM");
        s.table = name("a table name after FROM");
        // The optional clauses are tried in this order only, so ORDER BY written before WHERE
        // leaves WHERE as unexpected text for the end check.
        if (keyword(peek(), "WHERE")) {
            ++pos_;
            SqlSelect::Condition c;
            c.column = name("a column name after WHERE");
            expectSymbol("=", "= after the column of WHERE; only one equality is supported");
            // Only a string or a number may follow =; the Literal records whether it was quoted,
            // so '5' and 5 stay distinct.
            const Token& v = peek();
            if (v.kind == Token::String)
                c.value = {v.text, true};
            else if (v.kind == Token::Number)
                c.value = {v.text, false};
            else
                fail("a literal value after =");
            ++pos_;
            s.where = c;
        }
        if (keyword(peek(), "ORDER")) {
            ++pos_;
            expectKeyword("BY");
            for (;;) {
                SqlSelect::OrderItem item;
                item.column = name("a column name in ORDER BY");
                if (keyword(peek(), "DESC")) {
                    item.descending = true;
                    ++pos_;
                } else if (keyword(peek(), "ASC")) {
                    ++pos_;
                }
                s.orderBy.push_back(item);
                if (!symbol(peek(), ","))
                    break;
                ++pos_;
            }
        }
        // One trailing semicolon is allowed; any token after it, or in its place, fails with that
        // token's text in the message.
        if (symbol(peek(), ";"))
            ++pos_;
        if (peek().kind != Token::End)
            fail("unexpected text \"" + peek().text + "\"");
        return s;
    }

private:
    [[noreturn]] void fail(const std::string& expected) const
    {
        throw DbError("Unsupported SQL statement (expected " + expected + "): " + sql_);
    }
    // Always in range: the cursor only advances past tokens matched as some kind other than End,
    // and the vector ends with End.
    const Token& peek() const { return tokens_[pos_]; }
    static bool symbol(const Token& t, const char* s) { return t.kind == Token::Symbol && t.text == s; }

    void expectKeyword(const char* word)
    {
        if (!keyword(peek(), word))
            fail(word);
        ++pos_;
    }
    void expectSymbol(const char* s, const std::string& why)
    {
        if (!symbol(peek(), s))
            fail(why.empty() ? std::string(s) : why);
        ++pos_;
    }
    std::string name(const std::string& what)
    {
        const Token& t = peek();
        // A quoted name is accepted unless empty, even when it spells a keyword; a bare one must
        // be a Word that is not reserved, so a Number or symbol fails.
        if (t.kind == Token::Quoted ? t.text.empty() : (t.kind != Token::Word || reserved(t)))
            fail(what);
        ++pos_;
        return t.text;
    }

    const std::string& sql_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

} // namespace

SqlSelect SqlSelect::parse(const std::string& sql) { return Parser(sql).parse(); }

} // namespace db
