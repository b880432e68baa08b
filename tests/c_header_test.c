/* The public header compiles as C99 and its functions link from the shared library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumisign.h"

/* Calls a few of the library's functions from C and counts the checks that fail, going on after
   each, so that main can return 0 for none and 1 otherwise. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    BMAT* mat = NULL;
    char* text;

    check(CreateBMAT(&mat, 3, 4) == 0, "CreateBMAT returns 0");
    check(mat != NULL && mat->data != NULL, "CreateBMAT makes a matrix");
    if (mat != NULL && mat->data != NULL) {
        check(mat->rows == 3 && mat->cols == 4, "CreateBMAT sets the size");
        /* With 4 columns, row 2 starts 2 * 4 = 8 elements after row 0; rows allocated one by one
           would not line up so. */
        check(mat->data[2] == mat->data[0] + 8, "rows are contiguous");
        check(mat->data[2][3] == 0, "a new matrix holds zeros");
        check(DeleteBMAT(mat) == 0, "DeleteBMAT frees a valid matrix");
    }

    check(multi(2, 7) == 128, "multi(2, 7) == 128");
    check(multi(5, -2) == 5, "multi(5, -2) == 5");
    check(findend("0110") == 4, "findend(\"0110\") == 4");
    check(findend("") == 0, "findend(\"\") == 0");
    check(Round(2.5) == 3, "Round(2.5) == 3");

    text = RandSequence(7, 16);
    check(text != NULL && strlen(text) == 16, "RandSequence gives count characters");
    free(text);

    return failures == 0 ? 0 : 1;
}
