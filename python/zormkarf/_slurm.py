"""The batch on Slurm: rows cut into the chunks of one array job that the
cluster accepts, its job script, its submission, and whether it still runs."""

import json
import math
import os
import shlex
import subprocess
from typing import List, Optional, Sequence

DEFAULT_MAX_ARRAY_SIZE = 1001     # Slurm's own default
TASKS_WANTED = 500                # rows are grouped so that about this many tasks run
TASKS = "tasks.json"
SCRIPT = "zormkarf-batch.sbatch"


class SlurmError(RuntimeError):
    """Slurm cannot be asked, or refused the job."""


def max_array_size(config_text: Optional[str] = None) -> int:
    """MaxArraySize of the cluster, from `scontrol show config` (or the text
    given); Slurm's default when it cannot be asked."""
    if config_text is None:
        try:
            shown = subprocess.run(["scontrol", "show", "config"], capture_output=True,
                                   text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return DEFAULT_MAX_ARRAY_SIZE
        config_text = shown.stdout if shown.returncode == 0 else ""
    for line in config_text.splitlines():
        name, _, value = line.partition("=")
        if name.strip() == "MaxArraySize" and value.strip().isdigit():
            return int(value.strip())
    return DEFAULT_MAX_ARRAY_SIZE


def chunks(numbers: Sequence[int], max_array: int) -> List[List[int]]:
    """The rows cut into consecutive chunks, one per array task 1..T, with
    T below max_array (task indices run from 0 to max_array - 1) and no more
    than about TASKS_WANTED tasks."""
    if not numbers:
        return []
    tasks = max(1, min(len(numbers), max_array - 1, TASKS_WANTED))
    size = math.ceil(len(numbers) / tasks)
    return [list(numbers[at:at + size]) for at in range(0, len(numbers), size)]


def write_tasks(slurm_dir: str, tasks: List[List[int]]) -> None:
    temporary = os.path.join(slurm_dir, TASKS + ".part")
    with open(temporary, "w") as stream:
        json.dump({"tasks": tasks}, stream)
    os.replace(temporary, os.path.join(slurm_dir, TASKS))


def read_tasks(slurm_dir: str) -> dict:
    """{"tasks": [[row, ...], ...], "job": id or None} of the last script written."""
    try:
        with open(os.path.join(slurm_dir, TASKS)) as stream:
            tasks = json.load(stream)
    except (OSError, ValueError):
        return {"tasks": [], "job": None}
    try:
        with open(os.path.join(slurm_dir, "job")) as stream:
            tasks["job"] = stream.read().strip() or None
    except OSError:
        tasks["job"] = None
    return tasks


def unfit_for_directives(path: str) -> Optional[str]:
    """Why path cannot stand in an #SBATCH line, or None."""
    for character, name in (("\n", "a newline"), ("\r", "a carriage return"),
                            ('"', "a double quote"), ("\\", "a backslash"), ("%", "a %")):
        if character in path:
            return f"{path!r} holds {name}, which an #SBATCH line cannot carry"
    return None


def script(directory: str, command: Sequence[str], task_count: int, limit: Optional[int],
           program: str) -> str:
    """The job script: array task K runs `command DIR K`. Raises SlurmError
    when a path cannot be written into it as data."""
    for path in [directory, *command]:
        problem = unfit_for_directives(path) if path == directory else (
            f"{path!r} holds a newline" if "\n" in path or "\r" in path else None)
        if problem:
            raise SlurmError(problem)
    array = f"1-{task_count}" if task_count > 1 else "1"
    if limit:
        array += f"%{limit}"
    run = shlex.join([*command, directory])
    return (
        "#!/bin/sh\n"
        f"# Written by {program}: array task K runs the rows of task K in slurm/{TASKS}.\n"
        f"# Afterwards: {shlex.join([program, '--collect', directory])}\n"
        f"#SBATCH --job-name={program}\n"
        f"#SBATCH --array={array}\n"
        "#SBATCH --ntasks=1\n"
        f'#SBATCH --output="{directory}/slurm/%A_%a.out"\n'
        f'#SBATCH --chdir="{directory}"\n'
        f'exec {run} "$SLURM_ARRAY_TASK_ID"\n')


def submit(script_path: str) -> str:
    """Submits the script with sbatch; returns the job id."""
    try:
        job = subprocess.run(["sbatch", "--parsable", script_path], capture_output=True,
                             text=True)
    except FileNotFoundError:
        raise SlurmError("sbatch not found: is Slurm installed?") from None
    if job.returncode != 0:
        raise SlurmError(f"sbatch failed: {job.stderr.strip()}")
    return job.stdout.strip().split(";")[0]


def job_running(job: Optional[str]) -> Optional[bool]:
    """True while a task of the job is pending or running, False when it has
    ended, None when that cannot be told (no job id, no squeue)."""
    if not job:
        return None
    try:
        shown = subprocess.run(["squeue", "-h", "-j", job, "-o", "%i"], capture_output=True,
                               text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if shown.returncode != 0:
        # An id that the controller no longer knows is a job that has ended.
        return False if "Invalid job id" in shown.stderr else None
    return bool(shown.stdout.strip())
