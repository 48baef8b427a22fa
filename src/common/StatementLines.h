#pragma once
// The line number of every statement of the run that writes a record of the
// dialogue or can end the run with a report ("At line 28 of file aratio
// ..."), in the order the run reaches them.  Scripts read these numbers in
// the reports, so they stay what they have always been; they are kept here
// together so that no subsystem invents its own.

namespace aratio::line {

// The opening records and the two questions.
inline constexpr int openingBlank = 17;
inline constexpr int banner = 18;
inline constexpr int promptFile1 = 19;
inline constexpr int answerFile1 = 20;
inline constexpr int promptFile2 = 21;
inline constexpr int answerFile2 = 22;

// Loading the two waveform files: the open, the header and every row.
inline constexpr int openFile1 = 27;
inline constexpr int headerFile1 = 28;
inline constexpr int rowFile1 = 30;
inline constexpr int openFile2 = 35;
inline constexpr int headerFile2 = 36;
inline constexpr int rowFile2 = 38;

// The counts and intervals of both files and the warning after them.
inline constexpr int countsBlank = 47;
inline constexpr int countsFile1 = 48;
inline constexpr int countsFile2 = 49;
inline constexpr int countsWarning = 50;

// The transform length, or the message that there is none.
inline constexpr int overLength = 63;
inline constexpr int lengthBlank = 66;
inline constexpr int transformLength = 67;

// The frequency axis and the notice naming the table file.
inline constexpr int axisBlank = 103;
inline constexpr int frequencyAxis = 104;
inline constexpr int highestFrequency = 105;
inline constexpr int tableNoticeBlank = 109;
inline constexpr int tableNotice = 110;

// The table file: its open, header record, data records and close.
inline constexpr int tableOpen = 111;
inline constexpr int tableHeader = 113;
inline constexpr int tableRow = 117;
inline constexpr int tableClose = 120;

}  // namespace aratio::line
