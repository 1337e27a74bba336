#include "uldesc/description_list.h"

#include <algorithm>
#include <new>

#include "doorlib/color_codes.h"
#include "doorlib/door_program.h"
#include "doorlib/line_input.h"
#include "doorlib/output.h"
#include "doorlib/text_helpers.h"
#include "pc/dos/heap.h"

namespace uldesc {

namespace {

constexpr std::string_view kEntryPrompt = "Please enter a description, Press (Return) alone to end.";
constexpr std::string_view kFullText = "(The description is full.)";
constexpr size_t kEntryIndent = 32;
constexpr size_t kNumberedIndent = 3;

std::string Ruler(size_t indent, char open, char close) {
    return std::string(indent, ' ') + open + std::string(kMaxTypedLine, '-') + close;
}

// One more line fits, with room left for the tag line that goes after the
// description when it is used.
bool RoomForLine() { return pc::HeapHasRoom(kDescriptionLineSize, 2); }

DescriptionLine* LastLine(DescriptionLine* head) {
    while (head != nullptr && head->Next != nullptr) head = head->Next;
    return head;
}

// Adds a line after `last`, the list's last node (none: the list is empty),
// and gives the new last node: a run of lines is added without walking the
// list for each.
DescriptionLine* AppendAfter(DescriptionLine*& head, DescriptionLine* last, std::string_view text) {
    auto* node = new (pc::HeapAllocRecord(kDescriptionLineSize, sizeof(DescriptionLine))) DescriptionLine{};
    const size_t length = std::min(text.size(), kMaxLineText);
    std::copy_n(text.begin(), length, node->TextChars.begin());
    node->TextLength = static_cast<uint8_t>(length);
    if (last == nullptr) {
        head = node;
    } else {
        node->Prev = last;
        last->Next = node;
    }
    return node;
}

// A text and its line end, with the line end kept even when the text fills a
// whole 255-character string (the writers cut CR LF off there).
void WriteWholeLine(std::string_view text) {
    text = text.substr(0, std::min(text.size(), kMaxLineText));
    if (text.size() + 2 <= kMaxLineText) {
        doorlib::WriteLine(text);
    } else {
        doorlib::WriteText(text);
        doorlib::WriteLine("");
    }
}

}  // namespace

std::string_view LineText(const DescriptionLine& line) {
    return std::string_view(line.TextChars.data(), line.TextLength);
}

void Clear(DescriptionLine*& head) { head = nullptr; }

void FreeAll(DescriptionLine*& head) {
    while (head != nullptr) {
        DescriptionLine* old = head;
        head = head->Next;
        old->~DescriptionLine();
        pc::HeapFree(old, kDescriptionLineSize);
    }
}

void Append(DescriptionLine*& head, std::string_view text) { AppendAfter(head, LastLine(head), text); }

std::vector<std::string> DescriptionLines(const DescriptionLine* head) {
    std::vector<std::string> lines;
    for (const DescriptionLine* line = head; line != nullptr; line = line->Next) {
        lines.emplace_back(LineText(*line));
    }
    return lines;
}

std::string WholeFileName(std::string_view path) {
    const size_t cut = path.find_last_of("\\/");  // both separate, as everywhere on the PC
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string UploadFileName(std::string_view path) { return WholeFileName(path).substr(0, 12); }

void ReadDescriptionFile(DescriptionLine*& head, std::string_view path) {
    bool full = false;
    DescriptionLine* last = LastLine(head);
    doorlib::ReadTextFileLines(path, [&head, &full, &last](const std::string& line) {
        full = !RoomForLine();
        if (!full) last = AppendAfter(head, last, line);
        return !full;
    });
    if (full) doorlib::WriteLine(kFullText);
}

void EnterDescription(DescriptionLine*& head) {
    doorlib::WriteColorLine("@X07");
    doorlib::WriteLine(kEntryPrompt);
    doorlib::WriteLine(Ruler(kEntryIndent, '[', ']'));
    const std::string inputPrompt = std::string(kEntryIndent, ' ') + ":";
    DescriptionLine* last = LastLine(head);
    for (;;) {
        if (!RoomForLine()) {
            doorlib::WriteLine(kFullText);
            break;
        }
        const std::string line = doorlib::ReadPromptedLine(inputPrompt, kMaxTypedLine);
        if (line.empty()) break;
        last = AppendAfter(head, last, line);
    }
    doorlib::WriteLine("");
}

void ShowNumbered(const DescriptionLine* head) {
    doorlib::WriteLine(Ruler(kNumberedIndent, '(', ')'));
    int32_t number = 1;
    for (const DescriptionLine* line = head; line != nullptr; line = line->Next, ++number) {
        const std::string digits = doorlib::IntToText(number);
        const std::string label = (digits.size() == 1 ? "0" : "") + digits + ") ";
        WriteWholeLine(label + std::string(LineText(*line)));
    }
}

void WriteDescriptionFile(const DescriptionLine* head, std::string_view path) {
    doorlib::ReplaceTextFile(path, DescriptionLines(head));
}

}  // namespace uldesc
