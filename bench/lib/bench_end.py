"""The end the real-launcher benches share: a failed walk says what failed and shows the last lines of the
launcher's log, and whatever the bench started is stopped and its work folder removed, however it ended."""
import shutil
import sys

LAUNCHER_LOG = "home/.local/share/quorZivazed/Ostralin/OstralinZivazed.log"  # below the bench's work folder
LOG_TAIL_LINES = 30


def fail(failure, work):
    """Prints the failure and the launcher log's tail to stderr, then ends the bench with exit status 1."""
    print(f"FAILED: {failure}", file=sys.stderr)
    log = work / LAUNCHER_LOG
    if log.exists():
        print("\n".join(log.read_text(errors="replace").splitlines()[-LOG_TAIL_LINES:]), file=sys.stderr)
    sys.exit(1)


def clean_up(work, *started):
    """Stops, in the order given, each of started that was made (None for what never was), then removes work."""
    for thing in started:
        if thing:
            thing.stop()
    shutil.rmtree(work, ignore_errors=True)
