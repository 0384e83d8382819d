using System;
using System.Collections.Generic;

namespace ORVA.ZeroConfig
{
    /// <summary>The one path of every query, the process's and a client's.</summary>
    internal static class NodeQuery
    {
        /// <summary>
        /// Runs <paramref name="query"/> on a fresh native list and appends what
        /// it answered to <paramref name="nodes"/>: the list's count after an
        /// answer, else 0 with the list untouched.
        /// </summary>
        internal static int Run(NativeMethods.Query query, string serviceType, List<ServiceNode> nodes,
                                out QueryOutcome outcome)
        {
            if (serviceType == null) throw new ArgumentNullException(nameof(serviceType));
            if (nodes == null) throw new ArgumentNullException(nameof(nodes));
            byte[] type = NativeMethods.ToUtf8(serviceType);
            using (NodeListHandle list = NativeMethods.zc_node_list_new())
            {
                if (list.IsInvalid) throw new OutOfMemoryException();
                // An empty answer gives 0 whatever the list held before, an answer
                // without nodes the list's count: when the caller's list holds
                // records, one stands for them in the native list, whose count
                // then tells the two apart as it does for the caller's list.
                int before = nodes.Count == 0 ? 0 : 1;
                if (before != 0) StandIn(list);
                NativeMethods.Error error;
                int count = query(type, list, out error);
                if (count < 0) throw NativeMethods.ExceptionOf(ref error);
                outcome = NativeMethods.OutcomeOf(error.Status);
                if (count == 0) return 0;
                ServiceNode[] answered = new ServiceNode[count - before];
                for (int i = 0; i < answered.Length; ++i) answered[i] = NodeRecord.Read(list, before + i);
                nodes.AddRange(answered);
                return nodes.Count;
            }
        }

        private static void StandIn(NodeListHandle list)
        {
            NativeMethods.Node record = new NativeMethods.Node();
            if (NativeMethods.zc_node_list_append(list, ref record) != NativeMethods.StatusOk)
                throw new OutOfMemoryException();
        }

        /// <summary>
        /// Removes every entry of <paramref name="nodes"/> whose IsLocal differs
        /// from <paramref name="keepLocal"/>; the list's count.
        /// </summary>
        internal static int KeepOnly(bool keepLocal, List<ServiceNode> nodes)
        {
            nodes.RemoveAll(node => node.IsLocal != keepLocal);
            return nodes.Count;
        }
    }
}
