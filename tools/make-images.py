#!/usr/bin/python3
"""Draws the launcher's embedded artwork into images/.

Everything is rendered at SS times the final size and scaled down with
LANCZOS, which gives clean antialiased edges without relying on PIL's
(non-antialiased) primitive drawing. Output depends only on this file and
the DejaVu fonts, so rerunning it reproduces the same PNGs.
"""
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4

FONT_DIRS = ["/usr/share/fonts/truetype/dejavu"]

# Corporate palette: deep ink blue with a warm amber accent.
NAVY_TOP = (14, 52, 96)
NAVY_BOTTOM = (6, 28, 58)
GLOW = (44, 110, 176)
DISC_TOP = (246, 250, 255)
DISC_SIDE_LIGHT = (208, 226, 246)
DISC_SIDE_DARK = (128, 166, 210)
AMBER = (247, 168, 38)
AMBER_DARK = (214, 128, 16)
TEXT = (255, 255, 255)
SUBTEXT = (160, 196, 232)


def font(name, px):
    for d in FONT_DIRS:
        path = os.path.join(d, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, px)
    sys.exit("make-images: font %s not found (install fonts-dejavu-core)" % name)


def hgradient(size, left, right):
    ramp = Image.linear_gradient("L").rotate(90).resize(size)
    # linear_gradient runs top to bottom; rotated it runs right to left.
    return Image.composite(Image.new("RGB", size, left),
                           Image.new("RGB", size, right), ramp)


def vgradient(size, top, bottom):
    ramp = Image.linear_gradient("L").resize(size)
    return Image.composite(Image.new("RGB", size, bottom),
                           Image.new("RGB", size, top), ramp)


def background(size, glow_center, glow_radius):
    """Vertical navy gradient with a soft light spot behind the emblem."""
    img = vgradient(size, NAVY_TOP, NAVY_BOTTOM)
    mask = Image.new("L", size, 0)
    cx, cy = glow_center
    ImageDraw.Draw(mask).ellipse(
        (cx - glow_radius, cy - glow_radius, cx + glow_radius, cy + glow_radius),
        fill=120)
    mask = mask.filter(ImageFilter.GaussianBlur(glow_radius * 0.45))
    img.paste(Image.new("RGB", size, GLOW), (0, 0), mask)
    return img


def paint(layer, mask, fill):
    """Composite a colour or an image onto an RGBA layer through mask."""
    if isinstance(fill, tuple):
        fill = Image.new("RGBA", layer.size, fill + (255,))
    else:
        fill = fill.convert("RGBA")
    layer.alpha_composite(Image.composite(fill, Image.new("RGBA", layer.size),
                                          mask))


def emblem(size, cx, cy, s):
    """A stack of three data discs with a magnifier in front.

    s is the scale in pixels per design unit. Returns an
    RGBA layer of the given size with the emblem centred near (cx, cy).
    """
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    rx, ry = 30 * s, 10 * s
    h = 15 * s           # height of one disc's rim
    gap = 5 * s
    left = cx - rx - 10 * s
    top = cy - 40 * s
    side = hgradient(size, DISC_SIDE_LIGHT, DISC_SIDE_DARK)

    discs = Image.new("RGBA", size, (0, 0, 0, 0))
    # Bottom disc first so the ones above overlap it.
    for i in (2, 1, 0):
        y = top + i * (h + gap)
        body = Image.new("L", size, 0)
        d = ImageDraw.Draw(body)
        d.rectangle((left, y + ry, left + 2 * rx, y + ry + h), fill=255)
        d.ellipse((left, y + h, left + 2 * rx, y + h + 2 * ry), fill=255)
        paint(discs, body, side)
        cap = Image.new("L", size, 0)
        ImageDraw.Draw(cap).ellipse((left, y, left + 2 * rx, y + 2 * ry),
                                    fill=255)
        paint(discs, cap, DISC_TOP)
        # Thin shade just under the cap edge reads as the disc's lip.
        lip = Image.new("L", size, 0)
        ImageDraw.Draw(lip).ellipse((left, y + 1.2 * s, left + 2 * rx,
                                     y + 2 * ry + 1.2 * s), fill=90)
        lip = ImageChops.subtract(lip, cap)
        paint(discs, lip, DISC_SIDE_DARK)

    # Magnifier geometry: lens lower right, handle pointing further down.
    mx, my = left + 2 * rx - 2 * s, top + 2 * (h + gap) + 4 * s
    r_out, r_in = 19 * s, 13.5 * s
    hx0, hy0 = mx + r_out * 0.62, my + r_out * 0.62
    hx1, hy1 = mx + 38 * s, my + 38 * s
    hw = 9 * s

    def magnifier_mask(grow):
        m = Image.new("L", size, 0)
        d = ImageDraw.Draw(m)
        d.ellipse((mx - r_out - grow, my - r_out - grow,
                   mx + r_out + grow, my + r_out + grow), fill=255)
        d.line((hx0, hy0, hx1, hy1), fill=255, width=int(hw + 2 * grow))
        for x, y in ((hx1, hy1),):
            rr = hw / 2 + grow
            d.ellipse((x - rr, y - rr, x + rr, y + rr), fill=255)
        return m

    # Cut a gap around the magnifier so it stands clear of the discs.
    knock = ImageChops.invert(magnifier_mask(3.5 * s))
    discs.putalpha(ImageChops.multiply(discs.getchannel("A"), knock))
    layer.alpha_composite(discs)

    lens = Image.new("L", size, 0)
    ImageDraw.Draw(lens).ellipse((mx - r_in, my - r_in, mx + r_in, my + r_in),
                                 fill=255)
    shape = ImageChops.subtract(magnifier_mask(0), lens)
    paint(layer, shape, vgradient(size, AMBER, AMBER_DARK))

    # Glass: faint tint plus a highlight crescent in the upper left.
    glass = lens.point(lambda v: v * 95 // 255)
    paint(layer, glass, (150, 196, 242))
    shine = Image.new("L", size, 0)
    d = ImageDraw.Draw(shine)
    d.ellipse((mx - r_in * 0.78, my - r_in * 0.78,
               mx + r_in * 0.55, my + r_in * 0.55), fill=200)
    d.ellipse((mx - r_in * 0.62, my - r_in * 0.52,
               mx + r_in * 0.78, my + r_in * 0.88), fill=0)
    paint(layer, ImageChops.multiply(shine, lens), (255, 255, 255))
    return layer


def emblem_box(s):
    """Bounding box of emblem() relative to (cx, cy), in pixels."""
    rx, h, gap = 30 * s, 15 * s, 5 * s
    left = -rx - 10 * s
    top = -40 * s
    mx = left + 2 * rx - 2 * s
    my = top + 2 * (h + gap) + 4 * s
    right = mx + 38 * s + 4.5 * s
    bottom = my + 38 * s + 4.5 * s
    return left, top, right, bottom


def place_emblem(size, box):
    """Scale and centre the emblem inside box = (x0, y0, x1, y1)."""
    l, t, r, b = emblem_box(1)
    s = min((box[2] - box[0]) / (r - l), (box[3] - box[1]) / (b - t))
    cx = (box[0] + box[2]) / 2 - (l + r) / 2 * s
    cy = (box[1] + box[3]) / 2 - (t + b) / 2 * s
    return emblem(size, cx, cy, s)


def text_width(draw, text, f, tracking=0):
    if not tracking:
        return draw.textlength(text, font=f)
    return sum(draw.textlength(c, font=f) for c in text) + tracking * (len(text) - 1)


def draw_text(draw, xy, text, f, fill, tracking=0, anchor="ls"):
    x, y = xy
    if not tracking:
        draw.text((x, y), text, font=f, fill=fill, anchor=anchor)
        return
    for c in text:
        draw.text((x, y), c, font=f, fill=fill, anchor=anchor)
        x += draw.textlength(c, font=f) + tracking


def finish(img, size):
    return img.resize(size, Image.LANCZOS)


def make_logo(path):
    W, H = 188 * SS, 144 * SS
    img = background((W, H), (W // 2, 52 * SS), 58 * SS)
    img = img.convert("RGBA")
    img.alpha_composite(place_emblem((W, H), (60 * SS, 10 * SS,
                                               128 * SS, 86 * SS)))
    d = ImageDraw.Draw(img)
    word = font("DejaVuSans-Bold.ttf", 30 * SS)
    tw = text_width(d, "Merkanto", word, -0.5 * SS)
    draw_text(d, ((W - tw) / 2, 116 * SS), "Merkanto", word, TEXT,
              tracking=-0.5 * SS)
    # Amber rule ties the wordmark to the magnifier.
    d.rectangle(((W - 36 * SS) / 2, 123 * SS, (W + 36 * SS) / 2,
                 124.5 * SS), fill=AMBER)
    sub = font("DejaVuSans.ttf", int(8.5 * SS))
    label = "VORLENTA"
    sw = text_width(d, label, sub, 2.2 * SS)
    draw_text(d, ((W - sw) / 2, 136 * SS), label, sub, SUBTEXT,
              tracking=2.2 * SS)
    finish(img.convert("RGB"), (188, 144)).save(path, optimize=True)


def make_small_logo(path):
    W, H = 188 * SS, 82 * SS
    img = background((W, H), (36 * SS, 41 * SS), 44 * SS)
    img = img.convert("RGBA")
    img.alpha_composite(place_emblem((W, H), (8 * SS, 11 * SS,
                                               64 * SS, 71 * SS)))
    d = ImageDraw.Draw(img)
    x = 70 * SS
    # Largest size that still leaves a right margin like the left one.
    px = 24 * SS
    while True:
        word = font("DejaVuSans-Bold.ttf", px)
        tw = text_width(d, "Merkanto", word, -0.4 * SS)
        if x + tw <= W - 9 * SS:
            break
        px -= 1
    draw_text(d, (x, 47 * SS), "Merkanto", word, TEXT, tracking=-0.4 * SS)
    d.rectangle((x + 1 * SS, 53 * SS, x + 28 * SS, 54.5 * SS), fill=AMBER)
    sub = font("DejaVuSans.ttf", int(7.5 * SS))
    draw_text(d, (x + 1 * SS, 66 * SS), "VORLENTA", sub, SUBTEXT,
              tracking=1.9 * SS)
    finish(img.convert("RGB"), (188, 82)).save(path, optimize=True)


def make_icon(path):
    N = 256 * SS
    tile = background((N, N), (N * 0.42, N * 0.40), N * 0.42).convert("RGBA")
    mask = Image.new("L", (N, N), 0)
    m = 8 * SS
    ImageDraw.Draw(mask).rounded_rectangle((m, m, N - m, N - m),
                                           radius=52 * SS, fill=255)
    tile.alpha_composite(place_emblem((N, N), (40 * SS, 36 * SS,
                                               216 * SS, 220 * SS)))
    icon = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    icon.paste(tile, (0, 0), mask)
    finish(icon, (256, 256)).save(path, optimize=True)


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def make_icon_sizes(outdir):
    """The program icon at the sizes of the desktop's icon theme."""
    big = Image.open(os.path.join(os.path.dirname(outdir), "prog-icon.png"))
    for n in ICON_SIZES:
        big.resize((n, n), Image.LANCZOS).save(
            os.path.join(outdir, "lorvane-%d.png" % n), optimize=True)


def rgb(c):
    return "#%02x%02x%02x" % c


def make_icon_svg(path):
    """The program icon as a vector drawing: the same shapes as make_icon."""
    N = 256
    l, t, r, b = emblem_box(1)
    box = (40, 36, 216, 220)
    s = min((box[2] - box[0]) / (r - l), (box[3] - box[1]) / (b - t))
    cx = (box[0] + box[2]) / 2 - (l + r) / 2 * s
    cy = (box[1] + box[3]) / 2 - (t + b) / 2 * s
    rx, ry = 30 * s, 10 * s
    h, gap = 15 * s, 5 * s
    left = cx - rx - 10 * s
    top = cy - 40 * s
    mx, my = left + 2 * rx - 2 * s, top + 2 * (h + gap) + 4 * s
    r_out, r_in = 19 * s, 13.5 * s
    hx0, hy0 = mx + r_out * 0.62, my + r_out * 0.62
    hx1, hy1 = mx + 38 * s, my + 38 * s
    hw = 9 * s
    grow = 3.5 * s
    f = lambda v: "%.2f" % v

    out = []
    w = out.append
    w('<?xml version="1.0" encoding="UTF-8"?>')
    w('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">' % (N, N, N, N))
    w('<defs>')
    w('<linearGradient id="navy" x1="0" y1="0" x2="0" y2="%d" gradientUnits="userSpaceOnUse">'
      '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
      % (N, rgb(NAVY_TOP), rgb(NAVY_BOTTOM)))
    # The side gradient runs dark to light from left to right.
    w('<linearGradient id="side" x1="0" y1="0" x2="%d" y2="0" gradientUnits="userSpaceOnUse">'
      '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
      % (N, rgb(DISC_SIDE_DARK), rgb(DISC_SIDE_LIGHT)))
    w('<linearGradient id="amber" x1="0" y1="0" x2="0" y2="%d" gradientUnits="userSpaceOnUse">'
      '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
      % (N, rgb(AMBER), rgb(AMBER_DARK)))
    glow_r = N * 0.42
    w('<filter id="blur" x="-50%%" y="-50%%" width="200%%" height="200%%">'
      '<feGaussianBlur stdDeviation="%s"/></filter>' % f(glow_r * 0.45))
    w('<clipPath id="tile"><rect x="8" y="8" width="%d" height="%d" rx="52"/></clipPath>' % (N - 16, N - 16))
    # A gap around the magnifier so that it stands clear of the discs.
    w('<mask id="knock" maskUnits="userSpaceOnUse" x="0" y="0" width="%d" height="%d">' % (N, N))
    w('<rect width="%d" height="%d" fill="#fff"/>' % (N, N))
    w('<circle cx="%s" cy="%s" r="%s" fill="#000"/>' % (f(mx), f(my), f(r_out + grow)))
    w('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="#000" stroke-width="%s"/>'
      % (f(hx0), f(hy0), f(hx1), f(hy1), f(hw + 2 * grow)))
    w('<circle cx="%s" cy="%s" r="%s" fill="#000"/>' % (f(hx1), f(hy1), f(hw / 2 + grow)))
    w('</mask>')
    w('<clipPath id="lens"><circle cx="%s" cy="%s" r="%s"/></clipPath>' % (f(mx), f(my), f(r_in)))
    w('<mask id="crescent" maskUnits="userSpaceOnUse" x="0" y="0" width="%d" height="%d">' % (N, N))
    w('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#fff"/>'
      % (f(mx - r_in * 0.115), f(my - r_in * 0.115), f(r_in * 0.665), f(r_in * 0.665)))
    w('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#000"/>'
      % (f(mx + r_in * 0.08), f(my + r_in * 0.18), f(r_in * 0.70), f(r_in * 0.70)))
    w('</mask>')
    w('</defs>')

    w('<g clip-path="url(#tile)">')
    w('<rect width="%d" height="%d" fill="url(#navy)"/>' % (N, N))
    w('<circle cx="%s" cy="%s" r="%s" fill="%s" fill-opacity="%s" filter="url(#blur)"/>'
      % (f(N * 0.42), f(N * 0.40), f(glow_r), rgb(GLOW), f(120 / 255)))
    w('<g mask="url(#knock)">')
    for i in (2, 1, 0):
        y = top + i * (h + gap)
        w('<rect x="%s" y="%s" width="%s" height="%s" fill="url(#side)"/>'
          % (f(left), f(y + ry), f(2 * rx), f(h)))
        w('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#side)"/>'
          % (f(left + rx), f(y + h + ry), f(rx), f(ry)))
        w('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s" fill-opacity="%s"/>'
          % (f(left + rx), f(y + ry + 1.2 * s), f(rx), f(ry), rgb(DISC_SIDE_DARK), f(90 / 255)))
        w('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"/>'
          % (f(left + rx), f(y + ry), f(rx), f(ry), rgb(DISC_TOP)))
    w('</g>')
    # Ring and handle; the lens is left open.
    w('<circle cx="%s" cy="%s" r="%s" fill="none" stroke="url(#amber)" stroke-width="%s"/>'
      % (f(mx), f(my), f((r_out + r_in) / 2), f(r_out - r_in)))
    w('<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="url(#amber)" stroke-width="%s"/>'
      % (f(hx0), f(hy0), f(hx1), f(hy1), f(hw)))
    w('<circle cx="%s" cy="%s" r="%s" fill="url(#amber)"/>' % (f(hx1), f(hy1), f(hw / 2)))
    w('<circle cx="%s" cy="%s" r="%s" fill="%s" fill-opacity="%s"/>'
      % (f(mx), f(my), f(r_in), rgb((150, 196, 242)), f(95 / 255)))
    w('<g clip-path="url(#lens)"><rect width="%d" height="%d" fill="#fff" fill-opacity="%s" mask="url(#crescent)"/></g>'
      % (N, N, f(200 / 255)))
    w('</g>')
    w('</svg>')
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(top, "images")
    os.makedirs(out, exist_ok=True)
    make_logo(os.path.join(out, "logo.png"))
    make_small_logo(os.path.join(out, "small-logo.png"))
    make_icon(os.path.join(out, "prog-icon.png"))
    icons = os.path.join(out, "icons")
    os.makedirs(icons, exist_ok=True)
    make_icon_sizes(icons)
    make_icon_svg(os.path.join(icons, "lorvane.svg"))


if __name__ == "__main__":
    main()
