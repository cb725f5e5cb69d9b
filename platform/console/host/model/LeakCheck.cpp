/*
 * Measures how far the runtime's live counts have risen since a baseline and formats such a report
 * as one line. TakeBaseline fixes the reference point that every later Growth call subtracts from.
 */
#include "platform/console/host/model/LeakCheck.h"

namespace pw::host {

namespace rt = pw::rt;

std::string TLeakReport::Text() const {
    if (Clean())
        return "leaks: none";
    // Every counter is printed, including notify, objects and refs, which Growth leaves zero, so
    // what a closing console adds shows in the same line.
    return "leaks: taskmem=" + std::to_string(taskMem) + " gdi=" + std::to_string(gdi) +
           " hglobal=" + std::to_string(hglobal) + " badfree=" + std::to_string(badFree) +
           " notify=" + std::to_string(notify) + " menus=" + std::to_string(menus) +
           " timers=" + std::to_string(timers) + " objects=" + std::to_string(objects) +
           " refs=" + std::to_string(refs);
}

void TLeakCheck::TakeBaseline() {
    FBaseline = rt::RuntimeLiveCounts();
}

TLeakReport TLeakCheck::Growth() const {
    rt::LiveCounts counts = rt::RuntimeLiveCounts();
    // Subtracts without wrapping: a count that fell below the baseline, e.g. 3 now against 5
    // before, counts as 0 instead of a huge size_t.
    auto over = [](size_t now, size_t before) { return now > before ? now - before : 0; };
    TLeakReport report;
    report.taskMem = over(counts.taskMem, FBaseline.taskMem);
    report.gdi = over(counts.gdi, FBaseline.gdi);
    report.hglobal = over(counts.hglobal, FBaseline.hglobal);
    report.badFree = over(counts.badFree, FBaseline.badFree);
    report.menus = over(counts.menus, FBaseline.menus);
    report.timers = over(counts.timers, FBaseline.timers);
    return report;
}

} // namespace pw::host
