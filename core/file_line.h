// Internal helpers shared by the key=value reader, writer and line tests.
#ifndef QKIT_FILE_LINE_H
#define QKIT_FILE_LINE_H

// Only the very first byte makes a comment: "  #a=1" is the key "#a".
inline bool FileLineIsComment(const char *szLine)
{
    return szLine[0] == ';' || szLine[0] == '#';
}

// Tests a copy of szLine with QKITFileLineKeyMatch. Returns the copy, cut
// at the end of its key (malloc'd, the caller frees it), when the line's key
// is szKey; NULL when it is not or when no copy could be made.
char *FileLineKeyCut(const char *szLine, const char *szKey);

#endif
