// The command tree of a SCPI server.  Inner nodes (ScpiCmdNodeBranch) stand
// for path elements such as MEAS in ":MEAS:FLUX?", leaves (ScpiCmdNodeLeaf)
// for the last element; a leaf's command signal is bound to one handler.
//
// Matching goes by the short form, the upper-case letters an element is
// written with in the command table: a node of match length n takes every
// element whose first n characters are its name and whose rest is letters
// (a long form, also a misspelt one), then digits (the numeric suffix), then
// the query mark of a query node: "MEAS" takes MEAS, MEASURE, MEASXYZ, MEAS2
// and MEASURE12, not MEAS2X, MEAS-1 or "MEAS 2".  Commands reach the root
// upper-cased and beginning with ":".
//
//   dispatch(cmd, ch)   1. the first n characters must equal the name's
//                       2. p = first ':'; p == 0: execute at once; no ':'
//                          only a leaf goes on (p = length); p > 0 only a
//                          branch goes on
//                       3. p < 2: no match (an element has two characters)
//                       4. the element: up to p; a leaf's ends at its first
//                          blank (its arguments follow), a branch's has none
//                       5. the query mark: the element ends with '?' for a
//                          query node and not otherwise
//                       6. after the name: letters, digits, nothing else;
//                          the digits, the numeric suffix, are the channel
//                          as a whole number (suffixChannel)
//   branch resolve      hands the text after its first ':' to each child
//                       in order, until one takes it
//   leaf resolve        takes (channel, command)
//
// A suffix on a later element overrides an earlier one.  match() finds the
// leaf and what it is handed without running anything (a server decides the
// command's turn from the leaf); run() then emits the leaf's signal.  Every
// return is 0 when a handler ran and -1 otherwise.  The tree is built once,
// before its server's threads start, and read only afterwards.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <string>
#include <vector>

class ScpiCmdNodeLeaf;

class ScpiCmdNode {
public:
    // What a command resolves to: the leaf that takes it (none when no leaf
    // does), the channel and text the leaf's handler is handed, and the
    // console notes of the branches that could not take it, written when
    // it is run.
    struct Match {
        ScpiCmdNodeLeaf* leaf = nullptr;
        std::string text;
        int channel = 0;
        std::vector<std::string> notes;
    };

    // The name is stored upper-cased.
    ScpiCmdNode(const std::string& name, int matchLength, bool query);
    virtual ~ScpiCmdNode();
    ScpiCmdNode(const ScpiCmdNode&) = delete;
    ScpiCmdNode& operator=(const ScpiCmdNode&) = delete;

    // This node when its name matches, else (depth > 1) the first match among
    // the children searched with depth - 1; null when none.
    virtual ScpiCmdNode* find(const std::string& name, int depth) = 0;
    virtual bool isLeaf() const = 0;

    Match match(const std::string& command, int channel);
    // As match(), into what the caller has gathered so far.
    void matchInto(const std::string& command, int channel, Match& into);
    // Writes the match's notes and runs its leaf's handler.
    static int run(const Match& match);
    int dispatch(const std::string& command, int channel) { return run(match(command, channel)); }
    // The node's own part of dispatch, once its name has matched.
    int execute(const std::string& command, int channel);

    // The channel a numeric suffix names: its value, written without a
    // leading zero and below a billion; else kNoChannel ("0", "03", a number
    // too long for an int), which no handler takes.
    static constexpr int kNoChannel = 0;
    static int suffixChannel(const std::string& digits);
    // Where the numeric suffix of the element text[from, end) begins (end
    // when it has none), from being where its short form ends and end where
    // it ends, its query mark left out: letters, then the digits; npos when
    // anything else follows the short form.
    static std::size_t suffixAt(const std::string& text, std::size_t from, std::size_t end);

    const std::string& getName() const { return name; }
    int getMatchLength() const { return matchLength; }
    bool isQuery() const { return query; }

protected:
    // The node's own part of matchInto, once its name has matched.
    virtual void resolve(const std::string& command, int channel, Match& into) = 0;

    // The comparison of find(): the first n characters of both names, n being
    // the match length (4 for the root).
    bool sameName(const std::string& other) const;

    std::string name;
    int matchLength;
    bool query;
};

class ScpiCmdNodeBranch : public ScpiCmdNode {
public:
    ScpiCmdNodeBranch(const std::string& name, int matchLength);

    // Appends a child; the branch owns it.
    ScpiCmdNode* addChild(std::unique_ptr<ScpiCmdNode> node);
    const std::vector<std::unique_ptr<ScpiCmdNode>>& getChildren() const { return children; }

    ScpiCmdNode* find(const std::string& name, int depth) override;
    bool isLeaf() const override { return false; }

private:
    void resolve(const std::string& command, int channel, Match& into) override;

    std::vector<std::unique_ptr<ScpiCmdNode>> children;
};

class ScpiCmdNodeLeaf : public ScpiCmdNode {
public:
    using SignalCommand = sigc::signal<void, int, const std::string&>;

    // change: the command may change a setting, and waits for its turn
    // (runtime/Commands.h); queries and the status commands do not.
    ScpiCmdNodeLeaf(const std::string& name, int matchLength, bool query, bool change = false);

    // Emitted with the channel and the command text from this leaf's own
    // element on (arguments included); for a common command the whole command.
    SignalCommand& signalCommand() { return command; }

    ScpiCmdNode* find(const std::string& name, int depth) override;
    bool isLeaf() const override { return true; }
    bool isChange() const { return change; }

private:
    void resolve(const std::string& text, int channel, Match& into) override;

    SignalCommand command;
    bool change;
};
