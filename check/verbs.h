#pragma once

// This program run again as one of its own disposable children (see core/child_process.h): the
// requests of both verbs. Programs that run the verbs serve them too, since a child is a copy of
// the program that starts it.
int ServeChildRequest(int argc, wchar_t** argv);
