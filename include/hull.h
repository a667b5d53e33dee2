// The state of one hull's build: what the stages of the drawing hull (0)
// or of a clip hull (1, 2) read and write while its models are compiled.
// The driver makes one record per hull and hands it to every stage.
#pragma once

struct brushset;

struct Hull {
    int hullnum = 0;
    bool worldmodel = false;   // the model being built is the world's
    struct brushset *brushset = nullptr;   // the brushes of the model being built
};
