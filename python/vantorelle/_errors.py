"""The exception the effect raises when the module refuses a render."""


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
