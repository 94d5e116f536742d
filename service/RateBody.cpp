#include "service/RateBody.h"

#include "service/JsonText.h"

#include <nlohmann/json.hpp>

namespace nemro::service
{

namespace
{
using Json = nlohmann::json;

// The parser's events: the top level's members go into `out`, the events inside a top-level
// "diagnostics" object into its text; everything else is passed over.
class Reader final : public nlohmann::json_sax<Json>
{
public:
    explicit Reader(RateBody& body) : out(body) {}

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return integer(value); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool binary(binary_t&) override { return scalar("null"); }   // not in JSON text

    bool string(string_t& value) override
    {
        if (writer.writing())
        {
            writer.string(value);
        }
        else if (depth == 1)
        {
            member(true);
            if (std::string* field = fieldOf(name))
                *field = value;
        }
        return true;
    }

    bool start_object(std::size_t) override { return open('{'); }
    bool end_object() override { return close('}'); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_array() override { return close(']'); }

    bool key(string_t& value) override
    {
        if (writer.writing())
            writer.key(value);
        else if (depth == 1)
            name = value;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool topObject = false;

private:
    // An object or array begins: inside the diagnostics it is written out; as the value of a
    // top-level member it replaces what an earlier member of that name gave, and the
    // diagnostics object begins to be written.
    bool open(char bracket)
    {
        if (writer.writing())
        {
            writer.open(bracket);
        }
        else if (depth == 0)
        {
            topObject = bracket == '{';
        }
        else if (depth == 1)
        {
            member(false);
            if (bracket == '{' && name == "diagnostics")
            {
                diagnostics.clear();
                writer.begin(diagnostics);
                writer.open(bracket);
            }
        }
        ++depth;
        return true;
    }

    bool close(char bracket)
    {
        --depth;
        if (writer.writing())
        {
            writer.close(bracket);
            if (!writer.writing())
                out.diagnostics = std::move(diagnostics);
        }
        return true;
    }

    bool scalar(const std::string& text)
    {
        if (writer.writing())
            writer.raw(text);
        else if (depth == 1)
            member(false);
        return true;
    }

    template <typename Integer>
    bool integer(Integer value)
    {
        if (writer.writing())
            writer.number(value);
        else if (depth == 1)
            member(false);
        return true;
    }

    // A value of the top-level member `name` begins: it replaces what an earlier member of
    // that name gave.
    void member(bool isString)
    {
        if (name == "diagnostics")
            out.diagnostics.reset();
        if (std::string* field = fieldOf(name); field != nullptr && !isString)
            field->clear();
    }

    std::string* fieldOf(const std::string& member)
    {
        if (member == "type")
            return &out.type;
        if (member == "version")
            return &out.version;
        if (member == "description")
            return &out.description;
        if (member == "record")
            return &out.record;
        if (member == "rating")
            return &out.rating;
        return nullptr;
    }

    RateBody& out;
    int depth = 0;
    std::string name;          // of the top-level member being read
    JsonTextWriter writer;     // the diagnostics object, while it is read
    std::string diagnostics;
};
} // namespace

RateBody readRateBody(std::string_view text)
{
    RateBody body;
    Reader reader(body);
    if (!Json::sax_parse(text, &reader) || !reader.topObject)
        return RateBody {};
    body.object = true;
    return body;
}

} // namespace nemro::service
