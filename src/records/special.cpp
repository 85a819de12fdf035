// The special variables that are plain cells; records/variables.cpp binds them.
#include "records/special.h"

Cell NR;
Cell FNR;
Cell ARGC;
Cell FILENAME;
Cell OFS;
Cell ORS;
Cell RLENGTH;
Cell RSTART;
Cell SUBSEP;
Cell BINMODE;
AssocArray *ARGV = nullptr;
