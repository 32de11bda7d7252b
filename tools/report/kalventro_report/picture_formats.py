"""The pictures' file formats and journal styles, apart from the drawing (which loads matplotlib)
so that the command line can check its options before reading a study."""

# The picture formats --format takes, by file extension.
FORMATS = ("png", "pdf", "svg")
# A journal's column widths (inches): a figure of one column, and one across both.
STYLES = {"single": 3.5, "double": 7.0}
# The smallest text at print size (points).
SMALLEST_TEXT = 8.0
