"""The exception the effect raises when the module refuses a render, and the
warning the renderer's notes come as."""


class RenderError(RuntimeError):
    """The effect module returned an error code (``code``) for a frame.

    Values out of range raise ValueError, files that cannot be read or
    written OSError, and Ctrl-C KeyboardInterrupt; this is for the module's
    own failures (out of memory, a host service that failed, ...).
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message, code)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        return self.message


class RenderWarning(UserWarning):
    """A note of the renderer's: a frame missing and what stood in for it,
    channels the output cannot hold, attributes left out, ..."""
