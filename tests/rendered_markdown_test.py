#!/usr/bin/python3
"""What the render check finds, and which recipes it gives, on small documents with each fault it is for."""
import unittest

from rendered_markdown import faults, recipes

SOUND = """# Title

Prose, with `code`.

```sh
# a shell comment, not a heading
ls
```

<!-- recipe: list -->
```sh
ls -l
```

<div>Raw HTML, shown as HTML.</div>

~~~text
```
~~~

## Section
"""

# Each document, and what the check says of it (the name given is "doc").
CASES = [
    (SOUND, []),
    # A closing fence with text after it closes nothing: what follows is code, the heading too.
    ("```sh\nls\n``` Then prose.\n\n## Section\n\nMore prose.\n",
     ["doc line 5, '## Section', is written as a heading of level 2 but renders as part of the code block from"
      " line 1",
      "doc lines 3 to 7, prose from '``` Then prose.' on, render inside the code block from line 1"]),
    # Prose on the closing fence's line alone: the block runs on to the next bare fence.
    ("```\nls\n``` Then prose.\n\n```sh\npwd\n```\n\nOutside.\n",
     ["doc line 3, prose '``` Then prose.', renders inside the code block from line 1"]),
    ("#Title\n", ["doc line 1, '#Title', is written as a heading of level 1 but renders as no heading"]),
    ("####### Seven\n", ["doc line 1, '####### Seven', is written as a heading of level 7 but renders as no heading"]),
    ("Prose.\n\n    Indented prose.\n", ["doc line 3, prose '    Indented prose.', renders inside the code block from"
                                       " line 3"]),
    # An HTML comment left open hides the rest.
    ("<!-- recipe: list\n\nProse.\n\n# Title\n",
     ["doc line 5, '# Title', is written as a heading of level 1 but renders as part of the HTML comment from line 1",
      "doc line 3, prose 'Prose.', renders inside the HTML comment from line 1"]),
    # Two runs in two blocks, however close.
    ("    One.\n<!-- open\nTwo.\n",
     ["doc line 1, prose '    One.', renders inside the code block from line 1",
      "doc line 3, prose 'Two.', renders inside the HTML comment from line 2"]),
]


class RenderedMarkdownTest(unittest.TestCase):
    def test_faults(self):
        for text, expected in CASES:
            with self.subTest(text=text):
                self.assertEqual(expected, faults("doc", text))

    def test_recipes_are_the_code_block_after_each_marker_as_rendered(self):
        self.assertEqual({"list": "ls -l\n"}, recipes(SOUND))
        # Behind a broken fence the recipe runs on to the end, prose and all, and so fails where it is used.
        self.assertEqual({"list": "ls -l\n``` Then prose.\n"}, recipes("<!-- recipe: list -->\n```sh\nls -l\n```"
                                                                     " Then prose.\n"))
        with self.assertRaisesRegex(ValueError, "the recipe list is followed by no code block"):
            recipes("<!-- recipe: list -->\n\nProse.\n")


if __name__ == "__main__":
    unittest.main()
