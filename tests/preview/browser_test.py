#!/usr/bin/env python3
"""The preview page in a real headless browser.

Starts the preview on an input with awkward characters in its path, loads
the page, types an Amount beyond the slider's travel, drags knot 1 by a
known offset, waits for the refined frame, and checks that the image
changed where the knot moved, that the knot landed where the drag put it,
and that the page's command line, run through `vantorelle render`, gives
the same pixels as the page shows. Save must write those pixels too. A box
left empty or holding an invalid number is marked, named on the page and
never sent: no frame is asked for with it, the command line keeps the last
valid values, and Save and Copy refuse until it is corrected. A knot
released within a frame of its last move still ends on the refined frame.

The view: the wheel zooms around the pointer, a drag on the image pans it
(a drag on a knot moves the knot), 1:1 and Fit; 'b' and its button show
the input unrendered; Reset puts every control back; Save asks for the name
and refuses the input's. A sequence and a movie open with a frame slider
whose frame is the one rendered and named on the command line, on a port
the preview chose itself (--port 0).

Exits 77 (skipped) with a message when no browser can start.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib

SKIP = 77


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


def decode_png(data):
    """8-bit RGBA or RGB PNG, non-interlaced, every filter type -> (w, h, rows of RGBA bytes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 255
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 255
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + (left + previous[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b, c = previous[i], previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if channels == 3:
            line = b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3))
        rows.append(bytes(line))
    return width, height, rows


def box_difference(a, b, cx, cy, half):
    """Mean absolute channel difference of two decoded images over a box."""
    _, height, rows_a = a
    width, _, rows_b = b
    total = count = 0
    for y in range(max(0, cy - half), min(height, cy + half)):
        ra, rb = rows_a[y], rows_b[y]
        for i in range(max(0, cx - half) * 4, min(width, cx + half) * 4):
            total += abs(ra[i] - rb[i])
            count += 1
    return total / max(1, count)


def check_invalid_boxes(driver, wait, wait_refined, output, knot):
    """Empty and invalid boxes, each typed, checked, then corrected."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    def type_into(box_id, text):
        box = driver.find_element(By.ID, box_id)
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        if text:
            box.send_keys(text)
        box.send_keys(Keys.TAB)
        return box

    def action_status(button):
        driver.execute_script("document.getElementById('save-status').textContent = ''")
        driver.find_element(By.ID, button).click()
        wait.until(lambda _: driver.find_element(By.ID, "save-status").text)
        return driver.find_element(By.ID, "save-status").text

    def command():
        return driver.find_element(By.ID, "command").get_attribute("value")

    valid = {"knot1": knot, "amount1": "150"}  # what the command line holds
    cases = [  # box, what is typed, then a valid value, what it makes of the setting and what the box shows
        ("value-knot1-x", "", "299.996", ("knot1", "300," + knot.split(",")[1]), "300"),
        ("value-knot1-y", "-", "200", ("knot1", "300,200"), "200"),
        ("value-amount1", "", "119.96", ("amount1", "120"), "120"),
        ("value-amount1", "5000", "130", ("amount1", "130"), "130"),
    ]
    depth = "8"
    for box_id, bad, good, (option, corrected), shown in cases:
        before = command()
        requested = driver.execute_script("return requested")
        box = type_into(box_id, bad)
        label = box.get_attribute("aria-label")
        wait.until(lambda _: box.get_attribute("aria-invalid") == "true")
        assert "invalid" in box.get_attribute("class"), (box_id, box.get_attribute("class"))
        assert label in driver.find_element(By.ID, "error").text, \
            "the page does not name the box %s: %r" % (label, driver.find_element(By.ID, "error").text)
        time.sleep(0.5)  # a request would have gone at once
        assert driver.execute_script("return requested") == requested, "%s %r was sent" % (label, bad)
        assert command() == before, "the command line changed for %s %r: %s" % (label, bad, command())

        saved = action_status("save")
        assert saved.startswith("Not saved") and label in saved, saved
        assert not os.path.exists(output), "Save wrote a frame while %s held %r" % (label, bad)
        copied = action_status("copy")
        assert copied.startswith("Not copied") and label in copied, copied

        # Another control still renders, with the last valid value; the mark and the message stay.
        depth = "16" if depth == "8" else "8"
        Select(driver.find_element(By.ID, "depth")).select_by_value(depth)
        wait_refined(depth=depth)
        for name, value in valid.items():
            assert ("--%s %s" % (name, value)) in command(), (name, value, command())
        assert box.get_attribute("aria-invalid") == "true" and label in driver.find_element(By.ID, "error").text

        type_into(box_id, good)
        valid[option] = corrected
        wait_refined(**{option: corrected})
        assert ("--%s %s" % (option, corrected)) in command(), command()
        assert box.get_attribute("value") == shown, "the box shows %r, the frame has %s" % (
            box.get_attribute("value"), corrected)
        assert box.get_attribute("aria-invalid") != "true" and "invalid" not in box.get_attribute("class")
        assert label not in driver.find_element(By.ID, "error").text
        assert label not in driver.find_element(By.ID, "save-status").text, "the refusal outlived the fault"
        print("%s %r: marked, named, not sent" % (label, bad))


# Script prelude: `handle`, knot 1's handle, and `pointer(type, dx, dy)`, a mouse pointer event at the
# handle's centre moved by (dx, dy), for dispatching a drag within one task.
KNOT1_POINTER_JS = """
        const handle = document.getElementById('handle-knot1'), box = handle.getBoundingClientRect();
        const x = box.x + box.width / 2, y = box.y + box.height / 2;
        const pointer = (type, dx, dy) => new PointerEvent(type, {
            pointerId: 1, pointerType: 'mouse', isPrimary: true, bubbles: true, cancelable: true,
            clientX: x + dx, clientY: y + dy, buttons: type === 'pointerup' ? 0 : 1});
"""


def check_quick_release(driver, wait_refined):
    """A knot let go within one animation frame of its last move (a quick flick of the mouse) still
    ends on the full-resolution frame, not on the proxy the move had asked for."""
    x, y = driver.execute_script("return state.values.knot1")
    # Press, move and release in one task: no animation frame can come between them.
    driver.execute_script(KNOT1_POINTER_JS + """
        handle.dispatchEvent(pointer('pointerdown', 0, 0));
        handle.dispatchEvent(pointer('pointermove', 20, 10));
        handle.dispatchEvent(pointer('pointerup', 20, 10));""")
    knot = "%s,%s" % (format(round(x + 20, 2), "g"), format(round(y + 10, 2), "g"))
    wait_refined(message="a knot released within a frame of its last move was left on a proxy frame", knot1=knot)
    time.sleep(0.3)  # a proxy asked for after the release would replace the refined frame by now
    shown = driver.execute_script(
        "const f = document.getElementById('frame'); return [f.dataset.state, requested, shown]")
    assert shown[0] == "refined" and shown[1] == shown[2], "after a quick release the page shows %r" % shown
    print("knot 1 released within a frame of its last move: refined at %s" % knot)


def check_older_request_arriving_late(driver, wait_refined):
    """The server takes frame requests in the order they reach it, which for requests on two connections
    need not be the order the page sent them: an older one arriving later supersedes the newest while that
    waits. The page must still end on the newest frame."""
    x, y = driver.execute_script("return state.values.knot1")
    # A drag's proxy request, then the release's full one. On their way to the server the full one is
    # overtaken by a slow frame that keeps the server busy (motion blur at high quality) and the proxy is
    # held back: the server gets slow frame, full, proxy, in that order.
    driver.execute_script(KNOT1_POINTER_JS + """
        const send = window.fetch;
        let letGo = null;
        const later = (ms) => new Promise((go) => setTimeout(go, ms));
        window.fetch = (url, options) => {
            const u = String(url);
            if (u.startsWith('/api/frame?')) {
                const query = new URLSearchParams(u.slice(u.indexOf('?') + 1));
                if (query.get('downsample') !== '1' && !letGo)
                    return new Promise((go) => { letGo = go; }).then(() => send(url, options));
                if (query.get('downsample') === '1' && letGo) {
                    window.fetch = send;
                    query.set('quality', 'high');
                    query.set('motion-blur', '16');
                    send('/api/frame?' + query, {cache: 'no-store'});
                    later(60).then(letGo);
                    return later(20).then(() => send(url, options));
                }
            }
            return send(url, options);
        };
        handle.dispatchEvent(pointer('pointerdown', 0, 0));
        handle.dispatchEvent(pointer('pointermove', 20, 10));
        // After the page's own animation frame has asked for the proxy.
        requestAnimationFrame(() => handle.dispatchEvent(pointer('pointerup', 20, 10)));""")
    knot = "%s,%s" % (format(round(x + 20, 2), "g"), format(round(y + 10, 2), "g"))
    wait_refined(message="the page was left on an older frame after its newest request was superseded", knot1=knot)
    print("knot 1 released while an older request arrived late: refined at %s" % knot)


def pixel_at(driver, image_id, x, y):
    """The RGBA of pixel (x, y) of the picture an <img> shows, as the browser decoded it."""
    return driver.execute_script("""
        const img = document.getElementById(arguments[0]);
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        return Array.from(context.getImageData(arguments[1], arguments[2], 1, 1).data);""", image_id, x, y)


def frame_point_at(driver, client_x, client_y):
    """The frame position (layer pixels) under a point of the window."""
    return driver.execute_script("""
        const box = document.getElementById('stage').getBoundingClientRect();
        return [(arguments[0] - box.left) / state.scale, (arguments[1] - box.top) / state.scale];""",
                                 client_x, client_y)


def check_view(driver, wait, wait_refined):
    """Zoom around the pointer, pan by a drag beside the knots, a knot dragged at another zoom, 1:1 and Fit."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    viewport = driver.find_element(By.ID, "viewport")
    box = driver.execute_script("const b = arguments[0].getBoundingClientRect(); return [b.left, b.top, b.width, b.height]",
                                viewport)
    requested = driver.execute_script("return requested")
    # Zoom in by three wheel notches with the pointer at a point of the image, then out by one elsewhere.
    for notches, (px, py) in ((-3, (box[0] + 300, box[1] + 200)), (1, (box[0] + 500, box[1] + 120))):
        before_scale = driver.execute_script("return state.scale")
        under = frame_point_at(driver, px, py)
        driver.execute_script("""
            arguments[0].dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[3] * 100, deltaMode: 0,
                clientX: arguments[1], clientY: arguments[2], bubbles: true, cancelable: true}));""",
                              viewport, px, py, notches)
        scale = driver.execute_script("return state.scale")
        assert (scale > before_scale) == (notches < 0) and scale != before_scale, (before_scale, scale)
        after = frame_point_at(driver, px, py)
        # Within half a screen pixel (the browser lays boxes out on fractions of a pixel).
        assert abs(after[0] - under[0]) * scale < 0.5 and abs(after[1] - under[1]) * scale < 0.5, \
            "zooming moved the frame under the pointer: %r then %r" % (under, after)
        print("wheel %+d at %d,%d: scale %.3g, frame point %.1f,%.1f stays under the pointer" % (
            notches, px, py, scale, under[0], under[1]))
    assert driver.execute_script("return requested") == requested, "zooming asked for frames"

    # A knot's handle sits on its position at any zoom.
    knot = driver.execute_script("return state.values.knot1")
    handle = driver.find_element(By.ID, "handle-knot1")
    centre = driver.execute_script(
        "const b = arguments[0].getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]", handle)
    on = frame_point_at(driver, *centre)
    layer = driver.execute_script("return state.info.layer")
    assert abs(on[0] + layer["x"] - knot[0]) < 0.6 and abs(on[1] + layer["y"] - knot[1]) < 0.6, (on, knot)

    # A drag beside the knots pans: the image follows, the knots keep their values.
    stage = driver.find_element(By.ID, "stage")
    left, top = driver.execute_script("const b = arguments[0].getBoundingClientRect(); return [b.left, b.top]", stage)
    ActionChains(driver, duration=50).move_to_element_with_offset(viewport, -box[2] / 2 + 20, -box[3] / 2 + 20) \
        .click_and_hold().move_by_offset(40, 30).move_by_offset(20, 10).release().perform()
    moved = driver.execute_script("const b = arguments[0].getBoundingClientRect(); return [b.left, b.top]", stage)
    assert abs(moved[0] - left - 60) < 1 and abs(moved[1] - top - 40) < 1, "the view did not pan by 60,40: %r -> %r" % (
        (left, top), moved)
    assert driver.execute_script("return state.values.knot1") == knot, "panning moved a knot"
    assert driver.execute_script("return requested") == requested, "panning asked for frames"
    print("drag beside the knots: the view panned by 60,40")

    # A drag on a knot moves the knot, by the drag over the zoom, and not the view.
    scale = driver.execute_script("return state.scale")
    ActionChains(driver, duration=50).click_and_hold(handle).move_by_offset(30, 0).move_by_offset(30, 15) \
        .release().perform()
    after = driver.execute_script("return state.values.knot1")
    assert abs(after[0] - (knot[0] + 60 / scale)) < 0.02 and abs(after[1] - (knot[1] + 15 / scale)) < 0.02, \
        (knot, after, scale)
    still = driver.execute_script("const b = arguments[0].getBoundingClientRect(); return [b.left, b.top]", stage)
    assert still == moved, "a knot's drag panned the view"
    wait_refined(knot1="%s,%s" % (format(round(after[0], 2), "g"), format(round(after[1], 2), "g")))
    print("drag on knot 1 at scale %.3g: the knot moved to %.2f,%.2f" % (scale, after[0], after[1]))

    # 1:1, then Fit: the whole frame in the viewport, touching two of its sides.
    driver.find_element(By.ID, "zoom-1").click()
    assert driver.execute_script("return state.scale") == 1
    assert driver.find_element(By.ID, "stage").size["width"] == layer["width"]
    driver.find_element(By.ID, "zoom-fit").click()
    width, height = driver.execute_script("return [arguments[0].clientWidth, arguments[0].clientHeight]", viewport)
    shown = driver.execute_script("const b = arguments[0].getBoundingClientRect(); "
                                  "const v = arguments[1].getBoundingClientRect(); "
                                  "return [b.left - v.left, b.top - v.top, b.width, b.height]", stage, viewport)
    assert shown[0] >= -0.5 and shown[1] >= -0.5 and shown[0] + shown[2] <= width + 0.5 \
        and shown[1] + shown[3] <= height + 0.5, ("not inside the view", shown, width, height)
    assert abs(shown[2] - width) < 1 or abs(shown[3] - height) < 1, ("does not fill the view", shown, width, height)
    print("1:1, then Fit: %dx%d shown in a %dx%d view" % (shown[2], shown[3], width, height))
    driver.find_element(By.ID, "zoom-1").click()


def check_before_after(driver, wait, input_rows, knot):
    """'b' and the button show the input as it is read over the rendered frame, and hide it again."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    x, y = int(knot[0]), int(knot[1])
    rendered = pixel_at(driver, "frame", x + 30, y)
    original = list(input_rows[y][4 * (x + 30):4 * (x + 30) + 4])
    assert rendered != original, "the frame is undisplaced beside the knot: nothing to compare"
    # After a click on the view (the focus leaves the box last typed in), as a user would.
    ActionChains(driver).move_to_element_with_offset(driver.find_element(By.ID, "viewport"), 0, 0).click() \
        .send_keys("b").perform()
    wait.until(lambda _: driver.find_element(By.ID, "before").is_displayed() and
               driver.execute_script("return document.getElementById('before').complete"))
    assert driver.find_element(By.ID, "before-after").get_attribute("aria-pressed") == "true"
    assert pixel_at(driver, "before", x + 30, y) == original, "'before' does not show the input"
    driver.find_element(By.ID, "before-after").click()
    wait.until(lambda _: not driver.find_element(By.ID, "before").is_displayed())
    driver.find_element(By.ID, "before-after").click()
    wait.until(lambda _: driver.find_element(By.ID, "before").is_displayed())
    ActionChains(driver).send_keys("b").perform()
    wait.until(lambda _: not driver.find_element(By.ID, "before").is_displayed())
    print("before/after: the input's %r beside knot 1, the frame's %r" % (original, rendered))


def check_reset(driver, wait_refined):
    """Reset puts every control back to the module's default, and the frame follows."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    Select(driver.find_element(By.ID, "value-antialiasing")).select_by_value("3")
    wait_refined(antialiasing="high")
    driver.find_element(By.ID, "reset").click()
    defaults = driver.execute_script(
        "const d = {}; for (const p of state.info.params) d[p.option] = p.default; return d")
    knot = "%s,%s" % tuple(format(round(c, 2), "g") for c in defaults["knot1"])
    wait_refined(amount1="0", knot1=knot, antialiasing="medium", quality="high")
    command = driver.find_element(By.ID, "command").get_attribute("value")
    for option in ("--amount1", "--knot1", "--antialiasing"):
        assert option not in command, "%s is left after Reset: %s" % (option, command)
    assert driver.find_element(By.ID, "value-amount1").get_attribute("value") == "0"
    assert driver.find_element(By.ID, "value-knot1-x").get_attribute("value") == format(defaults["knot1"][0], "g")
    assert Select(driver.find_element(By.ID, "quality")).first_selected_option.get_attribute("value") == "high"
    print("reset: " + command)


def save_as(driver, wait, name):
    """Save under `name` through the page's dialog: the status it ends with."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    driver.execute_script("document.getElementById('save-status').textContent = ''")
    driver.find_element(By.ID, "save").click()
    box = driver.find_element(By.ID, "save-name")
    wait.until(lambda _: box.is_displayed())
    default = box.get_attribute("value")
    if name is not None:
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        box.send_keys(name)
    driver.find_element(By.ID, "save-confirm").click()
    wait.until(lambda _: driver.find_element(By.ID, "save-status").text.startswith(("Saved", "Not saved")))
    return default, driver.find_element(By.ID, "save-status").text


def start_preview(command, env):
    """The preview started, and the address it printed."""
    server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    banner = server.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", banner)
    if not match:
        server.kill()
        raise AssertionError("the preview printed no address: %r" % banner)
    return server, match.group(0), int(match.group(1))


def check_frames(driver, wait, args, env, work):
    """A sequence and a movie of it: the slider chooses the frame, rendered and named on the command line."""
    from selenium.webdriver.common.by import By

    plate = os.path.join(work, "plate.####.png")
    subprocess.run([args.renderer, "render", "-o", plate, "--frames", "1-3", "--downsample", "4", "--key",
                    "amount1@1=0", "--key", "amount1@3=90", "--progress", "none"], check=True, env=env)
    clip = os.path.join(work, "clip.mov")
    subprocess.run([args.renderer, "render", plate, "-o", clip, "--progress", "none"], check=True, env=env)
    for path in (plate, clip):
        server, url, port = start_preview(args.preview + [path, "--port", "0"], env)
        try:
            assert port > 0, url
            driver.get(url)
            wait.until(lambda _: driver.find_element(By.ID, "frame-bar").is_displayed())
            wait.until(lambda _: driver.execute_script("return document.getElementById('frame').dataset.state")
                       == "refined")
            first = pixel_at(driver, "frame", 200, 60)
            assert driver.find_element(By.ID, "frame-number").text == "1"
            slider = driver.find_element(By.ID, "frame-slider")
            driver.execute_script("arguments[0].value = 2; arguments[0].dispatchEvent(new Event('input'));"
                                  "arguments[0].dispatchEvent(new Event('change'));", slider)
            wait.until(lambda _: driver.execute_script(
                "const f = document.getElementById('frame');"
                "return f.dataset.state === 'refined' && new URLSearchParams(f.dataset.query).get('frame') === '3'"))
            assert driver.find_element(By.ID, "frame-number").text == "3"
            command = driver.find_element(By.ID, "command").get_attribute("value")
            assert command.endswith("--frames 3"), command
            assert pixel_at(driver, "frame", 200, 60) != first, "frame 3 shows what frame 1 showed"
            print("%s on port %d: frame 3 of 1-3, %s" % (os.path.basename(path), port, command))
        finally:
            server.terminate()
            server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--preview", required=True, nargs="+", help="the command that starts the preview")
    parser.add_argument("--renderer", required=True, help="the vantorelle program")
    parser.add_argument("--screenshot", help="where to save a picture of the page")
    args = parser.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import Select, WebDriverWait
    except ImportError as e:
        skip("python3-selenium is not installed (%s); `make deps` installs it" % e)
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not browser or not driver_path:
        skip("chromium and chromium-driver are not installed; `make deps` installs them")

    work = tempfile.mkdtemp(prefix="vantorelle preview ")
    input_path = os.path.join(work, "it's a photo.png")
    renderer_dir = os.path.dirname(os.path.abspath(args.renderer))
    env = dict(os.environ, PATH=renderer_dir + os.pathsep + os.environ.get("PATH", ""))
    # The input: the built-in test card at half size.
    subprocess.run([args.renderer, "render", "-o", input_path, "--downsample", "2", "--progress", "none"],
                   check=True, env=env)

    server = subprocess.Popen(args.preview + [input_path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, env=env)
    driver = None
    try:
        banner = server.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", banner)
        assert match, "the preview printed no address: %r" % banner
        url = match.group(0)

        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1400,900", "--user-data-dir=" + tempfile.mkdtemp(prefix="vantorelle-chromium-")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # the sandbox refuses to run as root
        try:
            driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
        except Exception as e:  # no display libraries, no usable browser
            skip("the browser does not start: %s" % str(e).splitlines()[0])

        wait = WebDriverWait(driver, 30, poll_frequency=0.05)
        driver.get(url)

        def wait_refined(message="", **expected):
            """The newest request is on screen at full resolution, with these values: returns the
            address of that frame. State, query and address are read in one step, as the page sets
            them: read one by one, a frame arriving in between pairs one frame's state with the next
            one's query and address (a proxy taken for the refined frame)."""
            def ready(_):
                shown, query, source = driver.execute_script(
                    "const f = document.getElementById('frame');"
                    "return [f.dataset.state, f.dataset.query || '', f.dataset.source];")
                q = urllib.parse.parse_qs(query)
                return shown == "refined" and all(q.get(k) == [v] for k, v in expected.items()) and source
            return wait.until(ready, message)

        def fetch_full(source):
            """A frame the page shows as refined: the whole layer at full resolution."""
            image = decode_png(fetch(source))
            assert image[:2] == (layer_width, layer_height), "%s is %dx%d, not the full frame %dx%d" % (
                source, image[0], image[1], layer_width, layer_height)
            return image

        def fetch(path):
            with urllib.request.urlopen(url.rstrip("/") + path) as response:
                return response.read()

        wait_refined(downsample="1")
        layer = decode_png(open(input_path, "rb").read())
        layer_width = driver.execute_script("return state.info.layer.width")
        layer_height = driver.execute_script("return state.info.layer.height")
        assert (layer_width, layer_height) == (960, 540), (layer_width, layer_height)

        Select(driver.find_element(By.ID, "quality")).select_by_value("draft")
        wait_refined(quality="draft")

        # A typed Amount beyond the slider's travel is taken; the slider stops at its end.
        typed = driver.find_element(By.ID, "value-amount1")
        typed.clear()
        typed.send_keys("150", Keys.TAB)
        before_source = wait_refined(amount1="150", quality="draft")
        assert driver.find_element(By.ID, "range-amount1").get_attribute("value") == "100"
        before = fetch_full(before_source)

        # Drag knot 1 from its default (25 % of the layer) by a known offset.
        start = (layer_width * 0.25, layer_height * 0.25)
        scale = driver.find_element(By.ID, "stage").size["width"] / layer_width
        assert scale == 1, "the window is too small to show the layer at full size (scale %g)" % scale
        offset = (150, 90)  # CSS pixels
        handle = driver.find_element(By.ID, "handle-knot1")
        ActionChains(driver, duration=50).click_and_hold(handle).move_by_offset(offset[0] // 3, offset[1] // 3) \
            .move_by_offset(offset[0] - offset[0] // 3, offset[1] - offset[1] // 3).release().perform()
        moved = (start[0] + offset[0] / scale, start[1] + offset[1] / scale)
        knot = "%s,%s" % (format(round(moved[0], 2), "g"), format(round(moved[1], 2), "g"))
        after_source = wait_refined(knot1=knot, amount1="150")
        after = fetch_full(after_source)
        print("knot 1 dragged from %s to %s" % (start, knot))
        assert driver.find_element(By.ID, "value-knot1-x").get_attribute("value") == format(round(moved[0], 2), "g")

        # The image changed where the knot went. On its knot a pixel is not
        # displaced, and a draft render samples a pixel centre unchanged: the
        # one fixed point of the field moves with the knot.
        new_x, new_y = int(moved[0]), int(moved[1])
        old_x, old_y = int(start[0]), int(start[1])
        near_new = box_difference(before, after, new_x, new_y, 40)
        print("mean change around the new knot position: %.1f" % near_new)
        assert near_new > 8, "the frame did not follow the knot"
        def same_as_input(image, x, y):
            return image[2][y][4 * x:4 * x + 4] == layer[2][y][4 * x:4 * x + 4]
        assert same_as_input(before, old_x, old_y) and not same_as_input(before, new_x, new_y)
        assert same_as_input(after, new_x, new_y), "the pixel under the dragged knot was displaced: %s at %d,%d " \
            "is %r, the input's %r (knot %s)" % (after_source, new_x, new_y, after[2][new_y][4 * new_x:4 * new_x + 4],
                                                 layer[2][new_y][4 * new_x:4 * new_x + 4], knot)
        assert not same_as_input(after, old_x, old_y), "the old knot position is still undisplaced"

        # The page's command line reproduces the frame it shows.
        command = driver.find_element(By.ID, "command").get_attribute("value")
        print("command: " + command)
        assert ("--knot1 " + knot) in command and "--amount1 150" in command, command
        page_file = os.path.join(work, "page.png")
        with open(page_file, "wb") as f:
            f.write(fetch(after_source))
        output = os.path.join(work, "it's a photo-vantorelle.png")
        subprocess.run(command + " --progress none", shell=True, check=True, env=env)
        rendered = decode_png(open(output, "rb").read())
        assert rendered[:2] == after[:2], "sizes differ"
        assert rendered[2] == after[2], "the command line renders other pixels than the page shows"
        os.remove(output)

        # Save asks for the name, offering the file beside the input, and writes the same frame there.
        default, status = save_as(driver, wait, None)
        assert default == output, "Save offers %r" % default
        assert status.startswith("Saved"), status
        assert decode_png(open(output, "rb").read())[2] == after[2], "Save wrote other pixels"
        # Never over the input, by any name: refused, naming it.
        for name in (input_path, os.path.basename(input_path), "./sub/../" + os.path.basename(input_path)):
            _, status = save_as(driver, wait, name)
            assert status.startswith("Not saved") and input_path in status and "is the input" in status, status
        assert decode_png(open(input_path, "rb").read())[2] == layer[2], "the input was written"
        _, status = save_as(driver, wait, "chosen.tif")
        assert status == "Saved " + os.path.join(work, "chosen.tif"), status
        print("Save: offered %r, refused the input, saved chosen.tif" % default)

        os.remove(output)
        check_invalid_boxes(driver, wait, wait_refined, output, knot)
        check_quick_release(driver, wait_refined)
        check_older_request_arriving_late(driver, wait_refined)
        check_before_after(driver, wait, layer[2], driver.execute_script("return state.values.knot1"))
        check_view(driver, wait, wait_refined)
        check_reset(driver, wait_refined)

        if args.screenshot:
            driver.save_screenshot(args.screenshot)
        check_frames(driver, wait, args, env, work)
        print("PASSED")
    finally:
        if driver:
            driver.quit()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
