// The stages of the 40-sample matchers by their old common name: the probe
// sample's parts, the peak block, the candidate scan with votes and the
// finger votes, each in its own header now.
#ifndef R7Q_SRC_MATCH_ROT_COMMON_H
#define R7Q_SRC_MATCH_ROT_COMMON_H

#include "match/finger_votes.h"
#include "match/probe_parts.h"
#include "match/vote_grid.h"
#include "match/vote_scan.h"

#endif
