#include "catalogue/fix_dat.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "catalogue/catalogue.h"
#include "catalogue/found_set.h"
#include "run/file_names.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace {

constexpr const char* Suffix = " (fixdat)";

// Text or an attribute's value as XML takes it: the five characters of its
// syntax as entities, a control character that XML 1.0 forbids as "_", a
// byte that is no UTF-8 as U+FFFD.
void AppendXml(std::string& out, std::string_view text) {
  while (!text.empty()) {
    size_t n = Utf8CharacterLength(text);
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += '_';
    } else {
      out.append(text.data(), n);
    }
    text.remove_prefix(n);
  }
}

void AppendElement(std::string& out, const std::string& tag, const std::string& text) {
  out += "\t\t<";
  AppendXml(out, tag);
  out += '>';
  AppendXml(out, text);
  out += "</";
  AppendXml(out, tag);
  out += ">\n";
}

// A tag of the header as the DAT had it, which XML takes as a name.
bool PlainTag(const std::string& tag) {
  if (tag.empty()) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return !(tag[0] >= '0' && tag[0] <= '9') && tag[0] != '-';
}

// The loaded DAT's header under the name the run gives the DAT (its
// header's name, or a software list's description), marked; the built-in
// table's name.
void AppendHeader(std::string& out) {
  out += "\t<header>\n";
  AppendElement(out, "name", Catalogue.displayName + Suffix);
  for (const auto& [tag, text] : Catalogue.datHeader)
    if (tag != "name" && PlainTag(tag)) AppendElement(out, tag, text);
  if (!Catalogue.fromDat) AppendElement(out, "description", Catalogue.displayName + Suffix);
  out += "\t</header>\n";
}

// The built-in table gives no ROM names: a row's own, with the extension
// of its kind of card.
std::string RomName(int entry) {
  const char* rom = EntryRomName(entry);
  if (*rom != '\0') return rom;
  std::string name = EntryName(entry);
  return name + (name.find("(SGX)") != std::string::npos ? ".sgx" : ".pce");
}

void AppendGame(std::string& out, int entry) {
  out += "\t<game name=\"";
  AppendXml(out, EntryName(entry));
  out += "\">\n\t\t<description>";
  AppendXml(out, EntryName(entry));
  out += "</description>\n\t\t<rom name=\"";
  AppendXml(out, RomName(entry));
  out += '"';
  char fields[64];
  uint64_t size = Catalogue.imageSizes.empty() ? 0 : Catalogue.imageSizes[static_cast<size_t>(entry)];
  if (size != 0) {
    snprintf(fields, sizeof fields, " size=\"%llu\"", static_cast<unsigned long long>(size));
    out += fields;
  }
  snprintf(fields, sizeof fields, " crc=\"%08lx\"/>\n\t</game>\n",
           static_cast<unsigned long>(CatalogueCrc[static_cast<size_t>(entry)]));
  out += fields;
}

}  // namespace

std::string FixDatName() { return OutputFileName("Fix") + ".dat"; }

void WriteFixDat() {
  RemoveStaleTemporary(FixDatName());
  ReplacedOutputFile file;
  if (!file.Open(FixDatName(), false)) return;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n";
  AppendHeader(out);
  file.Write(out);
  for (int i = 0; i < Catalogue.size(); ++i) {
    if (MissingState(i) != Missing::Listed) continue;
    out.clear();
    AppendGame(out, i);
    file.Write(out);
  }
  file.Write("</datafile>\n");
  if (!file.Finish()) ReportCannotWrite(file.Path(), file.Error());
}
