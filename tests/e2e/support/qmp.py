"""QEMU's machine protocol (QMP) on a Unix socket, for the runners that
boot a kernel: commands, their answers and the events between them."""
import json
import socket
import time


class Qmp:
    """QEMU's machine protocol on its socket: commands and their answers;
    the events that come between are kept."""

    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.buffer = b""
        self.events = []
        self._message()  # the greeting
        self.execute("qmp_capabilities")

    def _message(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("QEMU closed its monitor")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def wait_event(self, name, deadline, **data):
        """Waits for an event of that name whose data holds data."""
        while True:
            for i, event in enumerate(self.events):
                if event["event"] == name and all(
                        event.get("data", {}).get(k) == v for k, v in data.items()):
                    return self.events.pop(i)
            if time.monotonic() > deadline:
                raise RuntimeError(f"QEMU sent no event {name} {data}")
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                message = self._message()
            except socket.timeout:
                continue
            finally:
                self.sock.settimeout(None)
            if "event" in message:
                self.events.append(message)

    def execute(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            answer = self._message()
            if "event" in answer:
                self.events.append(answer)
            elif "error" in answer:
                raise RuntimeError(f"QEMU: {command}: {answer['error'].get('desc')}")
            else:
                return answer.get("return")


def connect(path, deadline):
    """A connection to QEMU's socket at path, once QEMU has made it."""
    while True:
        try:
            sock = socket.socket(socket.AF_UNIX)
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise RuntimeError(f"QEMU made no socket {path}") from None
            time.sleep(0.02)
