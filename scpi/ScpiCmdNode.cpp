/*
 * Matches upper-cased command text against the node tree and runs the leaf it reaches. matchInto
 * checks a node's own element (short-form prefix, query mark, a letters-then-digits tail whose
 * digits become the channel) and then calls resolve. A branch's resolve offers the text after its
 * first ':' to each child in turn. A leaf's resolve records itself, the channel and the text in
 * the shared Match. Branches that cannot go on leave notes there, which run() prints before
 * emitting the leaf's signal.
 */
#include "scpi/ScpiCmdNode.h"

#include "console/ClientLines.h"
#include "scpi/ScpiArguments.h"

#include <algorithm>
#include <cctype>

ScpiCmdNode::ScpiCmdNode(const std::string& nodeName, int length, bool isQueryNode)
    : name(nodeName), matchLength(length), query(isQueryNode) {
    // Upper-casing here lets matchInto compare bytes directly with the upper-cased commands.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

ScpiCmdNode::~ScpiCmdNode() = default;

bool ScpiCmdNode::sameName(const std::string& other) const {
    // The root is built as "root" with match length 0; comparing zero characters would make every
    // sought name equal the root, hence 4.
    const std::size_t n = name == "ROOT" ? 4 : static_cast<std::size_t>(matchLength);
    if (name.size() >= n && other.size() >= n) return name.compare(0, n, other, 0, n) == 0;
    // When either name is shorter than n, only an exact match counts.
    return name.size() < n && other.size() < n && name == other;
}

int ScpiCmdNode::suffixChannel(const std::string& digits) {
    constexpr std::size_t kMaxDigits = 9;   // below a billion: an int holds it
    // At most 9 digits keeps the value at or below 999999999, so it fits an int; "03" gives
    // kNoChannel.
    if (digits.empty() || digits[0] == '0' || digits.size() > kMaxDigits) return kNoChannel;
    return static_cast<int>(scpiarg::readInteger(digits).value);
}

std::size_t ScpiCmdNode::suffixAt(const std::string& text, std::size_t from, std::size_t end) {
    std::size_t i = from;
    while (i < end && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t digits = i;
    while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i == end ? digits : std::string::npos;
}

ScpiCmdNode::Match ScpiCmdNode::match(const std::string& command, int channel) {
    Match found;
    matchInto(command, channel, found);
    return found;
}

void ScpiCmdNode::matchInto(const std::string& command, int channel, Match& into) {
    const std::size_t n = static_cast<std::size_t>(matchLength);
    if (command.size() < n || command.compare(0, n, name, 0, n) != 0) return;

    std::size_t p = command.find(':');
    // The text starts at ':', as it does at the root, so this node has no element of its own to
    // check.
    if (p == 0) return resolve(command, channel, into);
    if (p == std::string::npos) {
        if (!isLeaf()) return;
        p = command.size();
    } else if (isLeaf()) {
        return;
    }
    if (p < 2) return;

    std::size_t end = std::min(p, command.find_first_of(" \t"));
    // A blank before the first ':' would give a branch element arguments, which only leaves take.
    if (end == 0 || (end < p && !isLeaf())) return;
    const bool marked = command[end - 1] == '?';
    if (marked != query) return;
    if (marked) --end;

    // For "*IDN?", n is 5 but end drops to 4 once the '?' is removed, so the scan starts at 4 and
    // finds no suffix.
    const std::size_t suffix = suffixAt(command, std::min(n, end), end);
    if (suffix == std::string::npos) return;
    if (suffix < end) channel = suffixChannel(command.substr(suffix, end - suffix));
    // The whole text is passed on: a branch strips it through its ':' and a leaf keeps its element
    // with the arguments.
    resolve(command, channel, into);
}

int ScpiCmdNode::execute(const std::string& command, int channel) {
    Match found;
    // The name check is skipped; only resolve runs.
    resolve(command, channel, found);
    return run(found);
}

int ScpiCmdNode::run(const Match& match) {
    // Notes left by children that failed are printed even when a later child matched.
    for (const std::string& note : match.notes) console::clientPrint("%s", note.c_str());
    if (!match.leaf) return -1;
    match.leaf->signalCommand().emit(match.channel, match.text);
    return 0;
}

ScpiCmdNodeBranch::ScpiCmdNodeBranch(const std::string& nodeName, int length)
    : ScpiCmdNode(nodeName, length, false) {}

ScpiCmdNode* ScpiCmdNodeBranch::addChild(std::unique_ptr<ScpiCmdNode> node) {
    children.push_back(std::move(node));
    return children.back().get();
}

ScpiCmdNode* ScpiCmdNodeBranch::find(const std::string& sought, int depth) {
    if (sameName(sought)) return this;
    if (depth <= 1) return nullptr;
    for (auto& child : children)
        if (ScpiCmdNode* found = child->find(sought, depth - 1)) return found;
    return nullptr;
}

void ScpiCmdNodeBranch::resolve(const std::string& command, int channel, Match& into) {
    const std::size_t colon = command.find(':');
    if (colon == std::string::npos) {
        into.notes.push_back(name + ": colon not present\n");
        return;
    }
    if (colon + 1 == command.size()) {
        into.notes.push_back(name + ": colon is last character in cmd\n");
        return;
    }
    const std::string rest = command.substr(colon + 1);
    for (auto& child : children) {
        child->matchInto(rest, channel, into);
        // The first child to set a leaf wins; later siblings are not tried.
        if (into.leaf) return;
    }
}

ScpiCmdNodeLeaf::ScpiCmdNodeLeaf(const std::string& nodeName, int length, bool isQueryNode, bool isChange)
    : ScpiCmdNode(nodeName, length, isQueryNode), change(isChange) {}

ScpiCmdNode* ScpiCmdNodeLeaf::find(const std::string& sought, int) {
    return sameName(sought) ? this : nullptr;
}

void ScpiCmdNodeLeaf::resolve(const std::string& text, int channel, Match& into) {
    into.leaf = this;
    into.text = text;
    into.channel = channel;
}
