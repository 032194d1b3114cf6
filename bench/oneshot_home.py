"""What the script benchmarks of a one-shot run share: a private home for the run.

    work, env = oneshot_home.prepare(home_dir, model_port)
"""
import os


def prepare(home, model_port):
    """Makes `home`/work and returns it with the environment of a run: its own configuration
    dir, a key, the scripted model service on 127.0.0.1:`model_port`, and no proxy."""
    work = os.path.join(home, "work")
    os.makedirs(work)
    env = dict(os.environ)
    env.update({"KAVRIN_CONFIG_DIR": os.path.join(home, "config"), "NO_COLOR": "1",
                "KAVRIN_LLM_API_KEY": "sk-bench", "KAVRIN_LOG": "error",
                "KAVRIN_LLM_API_BASE": f"http://127.0.0.1:{model_port}/v1"})
    for var in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
        env.pop(var, None)
    return work, env
