// r7q/all.h - the whole integrator layer in one include.
#ifndef R7Q_ALL_H
#define R7Q_ALL_H

#include "r7q/calibration.h"
#include "r7q/convert.h"
#include "r7q/evaluation.h"
#include "r7q/match.h"
#include "r7q/records.h"
#include "r7q/search.h"
#include "r7q/status.h"
#include "r7q/template.h"

#endif  // R7Q_ALL_H
