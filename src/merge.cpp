#include "compile.h"

struct face *TryMerge(struct face *f1, struct face *f2)
{
    Error("TryMerge: not built yet");
}

struct face *MergeFaceToList(struct face *face, struct face *list)
{
    Error("MergeFaceToList: not built yet");
}

struct face *FreeMergeListScraps(struct face *merged)
{
    Error("FreeMergeListScraps: not built yet");
}

void MergePlaneFaces(struct surface *plane)
{
    Error("MergePlaneFaces: not built yet");
}

void MergeAll(struct surface *surfhead)
{
    Error("MergeAll: not built yet");
}

