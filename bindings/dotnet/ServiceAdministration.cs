using System;
using System.Collections.Generic;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// What an operator asks of the ZeroConfig service beside the queries: which
    /// service types it knows, and the clean-up of a node its announcer left
    /// behind. Both are requests on the bus of the static calls of
    /// <see cref="ZeroConfig"/>, under its <see cref="ZeroConfig.DefMSTimeOut"/>,
    /// and as safe to call from several threads. A service of an older kind,
    /// which does not take them, shows as NoService or TimedOut.
    /// <see cref="Client.ServiceTypes"/> and <see cref="Client.Withdraw"/> make
    /// them on a client's bus.
    /// </summary>
    public static class ServiceAdministration
    {
        /// <summary>
        /// The service types of the service's nodes file and of its registry of
        /// announced nodes, each with the number of its nodes.
        /// </summary>
        /// <exception cref="ZeroConfigException">An answer that cannot be read; the message names the fault.</exception>
        /// <exception cref="OutOfMemoryException">The native library ran out of memory.</exception>
        public static ServiceTypeList ServiceTypes()
        {
            return ListedBy(NativeMethods.zc_types);
        }

        /// <summary>The list of types <paramref name="listTypes"/> returns: the one path of the process's and a client's.</summary>
        internal static ServiceTypeList ListedBy(NativeMethods.ListTypes listTypes)
        {
            NativeMethods.Error error;
            using (TypeListHandle list = listTypes(out error))
            {
                List<ServiceTypeCount> types = new List<ServiceTypeCount>();
                if (list.IsInvalid)
                {
                    if (!NativeMethods.IsNoAnswer(error.Status)) throw NativeMethods.ExceptionOf(ref error);
                    return new ServiceTypeList(NativeMethods.OutcomeOf(error.Status), types);
                }
                ulong count = NativeMethods.zc_type_list_count(list).ToUInt64();
                for (ulong i = 0; i < count; ++i)
                {
                    NativeMethods.TypeCount entry;
                    NativeMethods.zc_type_list_get(list, new UIntPtr(i), out entry);
                    types.Add(new ServiceTypeCount(NativeMethods.FromUtf8(entry.ServiceType), entry.NodeCount));
                }
                return new ServiceTypeList(QueryOutcome.Answered, types);
            }
        }

        /// <summary>
        /// Asks the service to remove the announced node <paramref name="serviceName"/>
        /// of <paramref name="serviceType"/>, as one who did not announce it: the
        /// service takes it only for a node that is offline (its TTL passed without
        /// renewal), refusing an online node's withdrawal, which stays with its
        /// announcer, and a node of its nodes file.
        /// </summary>
        /// <exception cref="ArgumentNullException">A null type or name.</exception>
        /// <exception cref="ArgumentException">A type or name holding a NUL character.</exception>
        /// <exception cref="OutOfMemoryException">The native library ran out of memory.</exception>
        public static WithdrawalVerdict Withdraw(string serviceType, string serviceName)
        {
            return WithdrawnBy(NativeMethods.zc_withdraw, serviceType, serviceName);
        }

        /// <summary>The verdict of <paramref name="withdraw"/>: the one path of the process's and a client's.</summary>
        internal static unsafe WithdrawalVerdict WithdrawnBy(NativeMethods.Withdraw withdraw, string serviceType,
                                                             string serviceName)
        {
            if (serviceType == null) throw new ArgumentNullException(nameof(serviceType));
            if (serviceName == null) throw new ArgumentNullException(nameof(serviceName));
            NativeMethods.Withdrawal verdict;
            NativeMethods.Error error;
            byte[] type = NativeMethods.WholeUtf8(serviceType, "the service type", nameof(serviceType));
            byte[] name = NativeMethods.WholeUtf8(serviceName, "the service name", nameof(serviceName));
            int status = withdraw(type, name, out verdict, out error);
            if (status != NativeMethods.StatusOk && !NativeMethods.IsNoAnswer(status))
                throw NativeMethods.ExceptionOf(ref error);
            return new WithdrawalVerdict(NativeMethods.OutcomeOf(status), verdict.Accepted != 0, verdict.Retry != 0,
                                         verdict.NotFound != 0, NativeMethods.FromUtf8(verdict.Reason));
        }
    }
}
