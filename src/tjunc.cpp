#include "compile.h"

int tjuncs, tjuncfaces;
void tjunc(struct node *headnode)
{
    Error("tjunc: not built yet");
}

