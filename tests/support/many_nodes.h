// Many nodes of one BBS at once, each uldesc with its own caller on a real
// line (a socket pair on its standard streams, DOOR_COM1=stdio).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nodes {

struct PrivateRun {
    std::vector<std::string> problems;  // empty: every door ended well, the hold list is whole
    int privateNodes = 0;
    int holdListLines = 0;
    double seconds = 0;  // from the answers to the last door's end
};

// `count` nodes type their description; once every one shows the options
// prompt, the odd nodes answer Private and the even ones Yes, all at once.
PrivateRun RunPrivateAtOnce(int count);

struct IdleRun {
    std::vector<std::string> problems;
    int waiting = 0;          // doors that reached the prompt
    double cpuCores = 0;      // CPU time of all doors over the wall time measured
    double rssMiB = 0;        // resident memory of all doors together
    double pssMiB = 0;        // the same with shared pages counted once
    double startSeconds = 0;  // until every door waited
};

// `count` nodes waiting for the caller's description at once; their CPU
// share is measured over `measure`.
IdleRun RunWaiting(int count, std::chrono::seconds measure);

}  // namespace nodes
