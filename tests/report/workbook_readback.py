"""The workbook of a real run read back with openpyxl: its sheets, a money cell's value and
number format, the frozen header and filter, and a student ID that looks like a formula kept as
text. Usage: workbook_readback.py BURSARY_CLI DATA_DIR"""

import os
import subprocess
import sys
import tempfile

import openpyxl


def main(cli, data):
    with tempfile.TemporaryDirectory(prefix="bursary_workbook_") as folder:
        workbook = os.path.join(folder, "run.xlsx")
        subprocess.run(
            [cli, "--quiet", "--students", os.path.join(data, "students_formula.csv"),
             "--awards", os.path.join(data, "awards.csv"), "--basic",
             os.path.join(data, "basic.csv"), "--out", os.path.join(folder, "out"),
             "--workbook", workbook], check=True)
        book = openpyxl.load_workbook(workbook)
        failures = []

        def expect(condition, what):
            if not condition:
                failures.append(what)

        expect(book.sheetnames == ["Students", "Awards", "Results", "Remainder", "Eligibilities"],
               "sheet names: %s" % book.sheetnames)
        results = book["Results"]
        header = [cell.value for cell in results[1]]
        expect(header == ["Name", "Grant", "Pool", "Total Bursary", "Adjusted Excess",
                          "Adjusted Excess after scholarships"], "Results header: %s" % header)
        # The first student receives 600 from the pool, written as a number in money format.
        pool = results["C2"]
        expect(pool.value == 600 and pool.data_type == "n", "C2: %r" % pool.value)
        expect(pool.number_format == "#,##0.00", "C2 format: %s" % pool.number_format)
        # The ID "=1+2" stays the text it is, never a formula.
        for sheet in ("Students", "Results", "Eligibilities"):
            cell = book[sheet]["A2"]
            expect(cell.value == "=1+2" and cell.data_type == "s",
                   "%s A2: %r (%s)" % (sheet, cell.value, cell.data_type))
        for sheet in book.worksheets:
            expect(sheet.freeze_panes == "A2", "%s frozen at %s" % (sheet.title, sheet.freeze_panes))
            expect(sheet.auto_filter.ref is not None, "%s has no filter" % sheet.title)
        expect(book["Students"].column_dimensions["I"].width >= 15, "Reason column not sized")
        # The student's group, its basic amount and why the group floor is what it is.
        group = [cell.value for cell in book["Students"][2]][9:]
        expect(group == [1, 0, "at the basic amount"], "Students row 2 group: %s" % group)
        eligible = [cell.value for cell in book["Eligibilities"][2]]
        expect(eligible == ["=1+2", True, None], "Eligibilities row 2: %s" % eligible)
        # Nothing received from an award is an empty cell; the summary columns are always there.
        row = [cell.value for cell in results[4]]
        expect(row == ["Cid", 100, None, 100, -100, 0], "Results row 4: %s" % row)
        expect(book["Awards"]["A2"].value == "Grant", "Awards A2")
        # A comparison's workbook: the second set's result files and the changes.
        changes = os.path.join(folder, "changes.xlsx")
        subprocess.run(
            [cli, "compare", os.path.join(data, "awards.csv"),
             os.path.join(data, "awards_one_pool.csv"), "--students",
             os.path.join(data, "students_formula.csv"), "--basic",
             os.path.join(data, "basic.csv"), "--workbook", changes],
            check=True, stdout=subprocess.DEVNULL)
        book = openpyxl.load_workbook(changes)
        expect(book.sheetnames == ["Results", "Remainder", "Eligibilities", "Changes",
                                   "Award Changes"], "compare sheets: %s" % book.sheetnames)
        row = [cell.value for cell in book["Changes"][2]]
        # 600 from the pool before; after, the one pool of 100 shared by need (two thirds).
        expect(row[:2] == ["=1+2", 600] and abs(row[2] - 200 / 3) < 1e-9
               and abs(row[3] - (row[2] - 600)) < 1e-9
               and row[4:] == ["loses", None, None, False, False], "Changes row 2: %s" % row)
        expect(book["Changes"]["D2"].number_format == "#,##0.00", "Changes D2 format")
        expect(book["Changes"]["A2"].data_type == "s", "Changes A2 is text")
        for failure in failures:
            print("FAILED:", failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
