"""Tests of the files every command writes: replaced whole, with their mode,
owner and protection kept."""
import os
import stat
import unittest

from support import run, u16le, signal, ToolCase, fmt_args


class OutputTests(ToolCase):
    """Files written by every command: replaced whole, with their mode, owner and protection kept."""

    def commands(self):
        pkt = self.write("p.bin", self.encode(signal(512)))
        src = self.write("s.raw", u16le(signal(512)))
        std = fmt_args(16, 16, 32)
        stream = self.write("s.bin", run(["encode"] + std + [src])[1])
        return [["decode", "-l0x12", pkt], ["encode", "-l0x12", src], ["inspect", "-l0x12", pkt],
                ["batch", "-q", "-l0x12", pkt], ["inspect", "-l0x12", pkt, "-o", os.devnull, "--svg"],
                ["decode"] + std + ["-n", "512", stream], ["encode"] + std + [src], ["inspect"] + std + [stream],
                ["inspect"] + std + [stream, "-o", os.devnull, "--svg"]]

    def test_a_replaced_file_keeps_its_mode_and_owner(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                out = self.write("out", b"OLD")
                os.chmod(out, 0o640)
                if os.geteuid() == 0:
                    os.chown(out, 65534, 65534)
                rc, _, err = run(cmd + ([] if cmd[-1] == "--svg" else ["-o"]) + [out])
                self.assertEqual(rc, 0, err)
                st = os.stat(out)
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
                if os.geteuid() == 0:
                    self.assertEqual((st.st_uid, st.st_gid), (65534, 65534))
                self.assertNotEqual(self.read("out"), b"OLD")
                os.unlink(out)
                rc, _, err = run(cmd + ([] if cmd[-1] == "--svg" else ["-o"]) + [out])
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o666 & ~self.umask())

    def umask(self):
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_a_read_only_file_is_replaced_only_with_force(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                out = self.write("out", b"OLD")
                os.chmod(out, 0o444)
                opt = [] if cmd[-1] == "--svg" else ["-o"]
                err = self.assert_fails(cmd + opt + [out], 1, "read-only; not replaced (--force replaces it)")
                self.assertIn("out", err)
                self.assertEqual(self.read("out"), b"OLD")
                rc, _, err = run(cmd[:1] + ["--force"] + cmd[1:] + opt + [out])
                self.assertEqual(rc, 0, err)
                self.assertNotEqual(self.read("out"), b"OLD")
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o444)
                os.chmod(out, 0o644)
                os.unlink(out)
                self.assertEqual(self.leftovers(), [])

    def test_a_folder_that_takes_no_file_is_named(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                missing = os.path.join(self.dir, "no-such-folder")
                opt = [] if cmd[-1] == "--svg" else ["-o"]
                err = self.assert_fails(cmd + opt + [os.path.join(missing, "x")], 1,
                                        "cannot create a temporary file in the folder '%s/'" % missing)
                self.assertIn("No such file or directory", err)


if __name__ == "__main__":
    unittest.main()
