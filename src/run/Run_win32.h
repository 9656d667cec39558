// The removal run: the fixed sequence of phases behind the main dialog's Start, and its closing
// report. The run owns the order and the gates; the phases that belong to the program around it
// (process cleanup, the file walk, the progress line) come in through RunPhases (RunPhases.h).
#pragma once
#include "run/RunOptions.h"
#include "run/RunPhases.h"

// Runs the removal once with OPTIONS: opens the log, asks the Windows ME System Restore question
// (not silent), checks the rights, runs the phases, reports, and closes the log. The caller ends
// its dialog afterwards, also when the user chose to leave at the System Restore question.
void RunRemoval(const RunOptions& options, const RunPhases& phases);
