// Descriptors that file work leaves to the rest of the process. The window and its web engine need a few
// at moments nobody chooses (the shared memory of a painted frame, the attachments of a message); once one
// of those is refused at the descriptor limit the window stops repainting for good, while the page behind
// it goes on. Code that may open many files at once keeps every descriptor it holds below the reserve.
//
// Thread rules: any thread.
#pragma once

// The reserve under a soft limit of `limit` descriptors: 64, or a quarter of a smaller limit.
unsigned long ReservedDescriptors(unsigned long limit);

// fd itself while the process keeps its reserve free; otherwise fd is closed and the result is -1 with
// errno EMFILE, the error of a limit reached. A negative fd is handed back with errno untouched.
//
// Descriptors are handed out lowest first, so an fd numbered n means n others are open: an fd at or above
// the soft limit less the reserve leaves fewer than the reserve free.
int WithinDescriptorReserve(int fd);
