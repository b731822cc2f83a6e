/*
 * Streams audit records as indented XML into a string buffer that the caller empties between
 * records. The constructor opens the root element, add() appends one child per record, and end()
 * closes the root, so end() comes once, after the last add(). One XML writer lives through all
 * parts and keeps the nesting depth, which is why emptying the buffer does not disturb the output
 * that follows.
 */
#include "logs/log_xml_document.hpp"

#include <Poco/SAX/AttributesImpl.h>
#include <Poco/XML/XMLWriter.h>

#include <sstream>

#include "logs/xml_text.hpp"

namespace mervane::logs {

// The writer keeps the indentation between parts; it writes through to the text unbuffered.
struct LogXmlDocument::Writer {
    std::ostringstream text;
    // Declared after the text because it is constructed on that stream and must be destroyed
    // before it.
    Poco::XML::XMLWriter xml{text, Poco::XML::XMLWriter::PRETTY_PRINT};

    void element(const std::string& name, std::string_view content) {
        // The content is turned into markup first, since rawCharacters() below writes it without
        // escaping. The attribute tells a reader that the content was escaped.
        const XmlText markup = xmlText(content);
        if (markup.escaped) {
            Poco::XML::AttributesImpl attributes;
            attributes.addAttribute("", "", std::string(XML_ESCAPED_ATTRIBUTE), "CDATA", "true");
            xml.startElement("", "", name, attributes);
        } else {
            xml.startElement("", "", name);
        }
        // An empty text keeps the element empty (<additionalErrors/>).
        if (!markup.markup.empty()) xml.rawCharacters(markup.markup);
        xml.endElement("", "", name);
    }
};

LogXmlDocument::LogXmlDocument(bool consistent) : writer_(std::make_unique<Writer>()) {
    // Written by hand: PRETTY_PRINT alone makes startDocument() write no declaration of its own.
    writer_->text << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    writer_->xml.setNewLine("\n");
    writer_->xml.setIndent("    ");
    writer_->xml.startDocument();
    writer_->xml.startElement("", "", "logs");
    writer_->element("consistent", consistent ? "true" : "false");
}

// Defined here, where Writer is complete, as the unique_ptr needs for deleting it.
LogXmlDocument::~LogXmlDocument() = default;

void LogXmlDocument::add(const KAVROLog& record) {
    auto& w = *writer_;
    w.xml.startElement("", "", "logs");
    // An absent field gets no element, while a present but empty one gets an empty element.
    if (record.getCreateUser()) w.element("createUser", *record.getCreateUser());
    if (record.getType()) w.element("type", *record.getType());
    if (record.getMessage()) w.element("message", *record.getMessage());
    if (record.getChecksum()) w.element("checksum", *record.getChecksum());
    w.element("createTimestamp", std::to_string(record.getCreateTimestamp()));
    w.element("valid", record.isValid() ? "true" : "false");
    w.xml.endElement("", "", "logs");
}

void LogXmlDocument::end(std::string_view additionalErrors) {
    writer_->element("additionalErrors", additionalErrors);
    writer_->xml.endElement("", "", "logs");
    writer_->xml.endDocument();
}

std::string LogXmlDocument::take() {
    std::string part = std::move(*writer_->text.rdbuf()).str();
    // Puts the write position back to the start, so that pending() counts from 0 again.
    writer_->text.str(std::string());
    return part;
}

std::size_t LogXmlDocument::pending() const {
    // tellp() gives -1 on a failed stream, which must not turn into a huge unsigned size.
    const auto position = writer_->text.tellp();
    return position < 0 ? 0 : static_cast<std::size_t>(position);
}

}  // namespace mervane::logs
