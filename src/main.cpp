// The torvex program: the compile of one map, its fatal error printed as
// the run's last words on standard output, exit status 1.
#include "cmdlib.h"
#include "driver.h"
#include "feedback.h"
#include "run.h"

int main(int argc, char **argv)
{
    Compile c;
    try {
        return DriverMain(c, argc, argv);
    } catch (const fatalerror &e) {
        // A partly written output file must not survive a failed run.
        AbandonOutputFiles(c.outputs);
        PrintFatalError(e.message.c_str());
        ReportFatalError(c, e.message.c_str());
        return 1;
    }
}
